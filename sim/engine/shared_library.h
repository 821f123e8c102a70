// A library opened when it is first needed (dlopen), not when the process
// starts, and its functions found by name: for the parts of the virtual board
// that most runs never use (the emulator's engine, the window's toolkit).
// The library stays loaded for the rest of the process: the functions
// found in it outlive this object.
#pragma once

#include <dlfcn.h>

#include <string>

namespace sim {

class SharedLibrary {
  public:
    explicit SharedLibrary(const char *soname) : name_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) error_ = std::string("cannot load ") + soname + " (" + dlerror() + ")";
    }
    // Points fn at the function `symbol`; a missing one is an error (the first is kept).
    template <typename Fn> void get(Fn &fn, const char *symbol)
    {
        fn = handle_ ? reinterpret_cast<Fn>(dlsym(handle_, symbol)) : nullptr;
        if (!fn && error_.empty()) error_ = name_ + " has no " + symbol;
    }
    // Empty when the library and every function asked for were found.
    const std::string &error() const { return error_; }

  private:
    std::string name_;
    void *handle_;
    std::string error_;
};

} // namespace sim
