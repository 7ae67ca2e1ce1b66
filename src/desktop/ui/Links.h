#pragma once

#include <QUrl>

#include <functional>

namespace varrow::ui {

// Hands `url` to the desktop's link opener and says whether it took it: `done(false)` when no
// opener exists or the opener ran and failed (xdg-open ends with another status than 0 when it
// finds no browser), `done(true)` once the opener ended well. An opener that stays with the
// browser it started never answers; the link counts as opened until it says otherwise. `done`
// runs on this thread, at most once, perhaps before openLink returns.
void openLink(const QUrl& url, std::function<void(bool opened)> done);

} // namespace varrow::ui
