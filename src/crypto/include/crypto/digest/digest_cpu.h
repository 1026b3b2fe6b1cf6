// Whether the digest cores use the processor's instructions: the SHA
// extensions for SHA-1 and SHA-256, AVX2 and BMI2 for SHA-384 and SHA-512.
// They are detected at run time and used when present; tests and benchmarks
// switch them all off to exercise the portable code.
#pragma once

bool qir_digest_cpu_sha_available();
bool qir_digest_cpu_avx2_available();
void qir_digest_use_cpu_sha(bool use);
