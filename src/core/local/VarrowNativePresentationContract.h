#pragma once

#include <QString>

namespace varrow {

// The one presentation runtime whose documents the application shows.
struct VarrowNativePresentationContract {
    // The build setting VARROW_PRESENTATION_MANIFEST_DIGEST: "sha256:" and 64 lowercase hex
    // digits, compared exactly with an envelope's runtime manifest digest. Empty (the default)
    // accepts no runtime, so no tool library is shown.
    static QString manifestDigest();
};

} // namespace varrow
