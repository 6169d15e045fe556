/*
 * Sets and reads the calling thread's name through pthreads.
 */
#include "base/runtime/thread_name.hpp"

#include <pthread.h>

namespace zarn::runtime {

std::string truncate_thread_name(std::string_view name) {
  return std::string(name.substr(0, kThreadNameMax));
}

void set_current_thread_name(std::string_view name) {
  // Without the cut, pthread_setname_np would reject a longer name with ERANGE and leave the old
  // one in place.
  const std::string cut = truncate_thread_name(name);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace zarn::runtime
