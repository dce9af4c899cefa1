// How a received line ended, so that what shows it as one line break can give
// it back as it came.
#pragma once

enum class LineEnd : unsigned char { Lf, Cr, CrLf };
