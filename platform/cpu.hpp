// What the system says the CPU has, for the kernel list's run-time choice where the
// compiler has no check of its own.
#pragma once

// Linux on IBM Z: the vector facility (z13 and later), as the kernel reports it in the
// auxiliary vector (HWCAP_S390_VXRS: the CPU has it and the system saves its registers).
// False on every other system.
bool system_has_s390_vector_facility();
