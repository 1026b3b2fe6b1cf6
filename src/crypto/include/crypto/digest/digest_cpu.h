// Whether the digest cores use the processor's SHA and BMI2 instructions.
// They are detected at run time and used when present; tests and benchmarks
// switch them off to exercise the portable code.
#pragma once

bool qir_digest_cpu_sha_available();
void qir_digest_use_cpu_sha(bool use);
