#pragma once

#include <QImage>
#include <QUrl>

// Assets the windows share, each made once per process.
namespace varrow {

// The published GPT link (the build setting VARROW_GPT_URL), opened by "Connect ChatGPT" and
// "Investigate with Varrow".
const QUrl& varrowGPTURL();

// The tray's image, derived from the brand mark: a white rounded square with the bright parts of
// the mark cut out, `pixelSize` pixels square (18 logical pixels at the screen's ratio).
QImage varrowMenuBarImage(int pixelSize = 36);

} // namespace varrow
