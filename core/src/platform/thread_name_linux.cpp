#include <pthread.h>

#include <string>

#include "platform/thread_name.hpp"

namespace nurv::platform {

void name_current_thread(std::string_view name) {
  // The kernel keeps 16 bytes including the terminating zero.
  const std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace nurv::platform
