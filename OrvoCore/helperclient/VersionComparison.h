#pragma once

#include <QStringView>

namespace orvo {

// Compares two version texts from the left: runs of decimal digits by their numeric value, other
// characters one by one; a text that is a proper prefix of the other is lower. So 2.3.10 is above
// 2.3.4 and 2.3 is below it. Negative, zero or positive like strcmp.
int compareVersionsNumerically(QStringView a, QStringView b);

} // namespace orvo
