// TagLib's reading of an opened audio file's tags.

#include "TagReading.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tiostream.h>

namespace BPrivate {

status_t read_stream_tags(TagLib::IOStream* stream, AudioTags* tags)
{
	// No audio properties: only the tags are wanted, and reading the
	// properties of a long file can walk all of it.
	TagLib::FileRef file(stream, false);
	if (file.isNull() || file.tag() == nullptr)
		return B_BAD_DATA;
	const TagLib::Tag* tag = file.tag();
	tags->artist = tag->artist().to8Bit(true);
	tags->album = tag->album().to8Bit(true);
	tags->title = tag->title().to8Bit(true);
	tags->track = tag->track();
	return B_OK;
}

} // namespace BPrivate
