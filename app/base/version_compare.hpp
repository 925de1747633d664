#pragma once

#include <QString>

namespace tavro {

// Orders dot-separated versions segment by segment: numeric segments as numbers,
// a missing segment as 0, any other segment as text. Negative when `a` is older
// than `b`, zero when they are the same version, positive when `a` is newer.
int compare_versions(const QString& a, const QString& b);

}  // namespace tavro
