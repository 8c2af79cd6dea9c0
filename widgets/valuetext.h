// Number reading and writing for the value labels, independent of the
// process locale (the labels always use a decimal point).  Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace valuetext {

// The leading number of text: optional sign, digits, an optional decimal
// point with digits, an optional exponent; anything after it is ignored.
// Text that does not start with a number gives 0.
double LeadingNumber(std::string_view text);

// value with a fixed number of decimals, rounded as printf("%.*f") does.
std::string Fixed(double value, int decimals);


} // namespace valuetext
