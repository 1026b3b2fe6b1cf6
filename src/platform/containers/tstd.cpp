// Allocator record of the checked containers.
#include "platform/containers/tstd.h"

#include <new>

namespace tstd {

void* allocate_impl(size_t bytes) { return ::operator new(bytes, std::nothrow); }

void deallocate_impl(void* block) { ::operator delete(block); }

const allocator g_module_allocator = {kCheckIterators, allocate_impl, deallocate_impl};

}  // namespace tstd
