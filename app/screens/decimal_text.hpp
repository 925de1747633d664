#pragma once

#include <QString>

namespace tavro {

// The shortest fixed-point text that reads back to the same double, always with
// at least one digit after the point: 15.0, 9.9, 9.313225746154785.
QString shortest_decimal_text(double value);

}  // namespace tavro
