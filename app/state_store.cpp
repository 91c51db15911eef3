/*
 * Registers and finds the process states by their type, and ends the process with a message naming
 * the type when one is registered twice or looked up without having been registered.
 */
#include "app/state_store.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace zv::app {

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  // When demangling fails (a non-zero status or no buffer), the compiler's raw type name is
  // printed instead, so the message always names something.
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void StateStore::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
  // emplace leaves an existing entry untouched and reports false, so the first registration of a
  // type stays in place.
  if (!states_.emplace(std::type_index(type), std::move(value)).second) {
    std::fprintf(stderr, "state for type '%s' is already being managed\n", type_name(type).c_str());
    std::abort();
  }
}

void* StateStore::get_erased(const std::type_info& type) const {
  auto it = states_.find(std::type_index(type));
  if (it == states_.end()) {
    std::fprintf(stderr, "state for type '%s' is not managed\n", type_name(type).c_str());
    std::abort();
  }
  return it->second.get();
}

}  // namespace zv::app
