#pragma once

// The short tagged song the player fault tests play: artist "Artist", album
// "Album" and the title that tells it apart. Safe from any thread.

#include "SongFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

inline void write_titled_song(const std::string& path, const char* title, double seconds = 0.4)
{
	std::string why;
	ASSERT_TRUE(write_song(path, seconds, SongFormat::kWav, &why)) << why;
	ASSERT_TRUE(tag_song(path, {"Artist", "Album", title, 0}, &why)) << why;
}

} // namespace testing_support
