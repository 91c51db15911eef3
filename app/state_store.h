// Process states keyed by their type: registered once each before the application is built, then only
// looked up. A second registration of a type, or a lookup of one never registered, is a programming error
// and ends the process.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace zv::app {

class StateStore {
 public:
  template <class T>
  void manage() {
    manage_erased(typeid(T), std::make_shared<T>());
  }

  template <class T>
  T& get() const {
    return *static_cast<T*>(get_erased(typeid(T)));
  }

 private:
  void manage_erased(const std::type_info& type, std::shared_ptr<void> value);
  void* get_erased(const std::type_info& type) const;

  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The readable name of a type ("zv::app::Fresh").
std::string type_name(const std::type_info& type);

}  // namespace zv::app
