#pragma once

// OverhearServer's application signature: what the server registers under
// and declares in its resources, and what OverhearClient and the tools ask
// the roster for. Written once so that none of them can drift apart.
//
// Thread rule: a constant.

inline constexpr const char* kServerSignature = "application/x-vnd.QVX.overhear.server";
