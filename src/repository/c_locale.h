// Number conversions that do not depend on the process locale.
#pragma once

#include <string>

namespace Repository {
namespace detail {

// strtoull (base 0) and strtof in the "C" locale; *end as the C functions set it.
unsigned long long StrToU64C(const char* text, char** end);
float StrToFloatC(const char* text, char** end);

// Fixed notation with six decimals ("%f") in the "C" locale.
std::string FixedSix(double v);

}  // namespace detail
}  // namespace Repository
