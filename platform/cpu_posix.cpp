#include "platform/cpu.hpp"

#if defined(__linux__) && defined(__s390x__)
#include <sys/auxv.h>
#endif

bool system_has_s390_vector_facility() {
#if defined(__linux__) && defined(__s390x__)
#ifndef HWCAP_S390_VXRS
#define HWCAP_S390_VXRS 2048 // the kernel's bit for the vector facility
#endif
    return (getauxval(AT_HWCAP) & HWCAP_S390_VXRS) != 0;
#else
    return false;
#endif
}
