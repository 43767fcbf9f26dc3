#pragma once

// SystemMod: the system status module. Each run reports which of six watched
// applications are running, whether the player shows its "Live Encoder"
// window and the messenger shows its "Buddy List" window, the memory in
// total and in use, the boot time, the uptime and the fire check, as one
// line of XML under an element named after the handler ("SystemModule").
//
// Thread rule: runs on the application's thread only.
//
// Rules:
//  1. Execute never fails: every run ends with status B_OK.
//  2. Everything the body says comes from the module's SystemSource.
//  3. A window-title probe asks the application itself (never a window's
//     messenger) for its window count, then for each window its messenger and
//     title, and stops at the first window whose title is exactly the one
//     wanted. All its exchanges together end within kProbeLimit.

#include "Module.h"
#include "SystemSource.h"

#include <memory>

class SystemMod : public Module {
public:
	SystemMod();
	explicit SystemMod(std::unique_ptr<BPrivate::SystemSource> source);
	~SystemMod() override;

	status_t Execute(App* application) override;

private:
	enum class ProbeResult { NotAnswered, NotFound, Found };

	ProbeResult _ProbeWindowTitle(const char* signature, const char* title);

	std::unique_ptr<BPrivate::SystemSource> fSource;
};
