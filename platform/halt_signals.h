// The signals with which a host asks the interpreter to halt the program
// (SIGTERM, SIGINT, SIGHUP), watched for while the package waits: a wait
// that a halt signal interrupts ends there, so that the program reaches its
// next clause, where the interpreter halts it, instead of waiting out its
// limit first. The interpreter still gets every signal it handles.
#pragma once

namespace voq::platform {

class HaltWatch {
 public:
  HaltWatch() = default;
  HaltWatch(const HaltWatch&) = delete;
  HaltWatch& operator=(const HaltWatch&) = delete;
  ~HaltWatch() { Stop(); }

  // From now until Stop(), a halt signal is noted and then handled as it
  // was before (the program's or interpreter's handler is called; a signal
  // it ignores stays ignored and is not noted). Costs three system calls a
  // signal; made only when a wait really begins.
  void Start();
  // Puts the earlier handling back. A signal noted whose earlier handling
  // was the default one (the process ends) is raised again now, so that it
  // ends the process as it would have without the watch.
  void Stop();
  // Whether a halt signal arrived since Start().
  bool Arrived() const;

 private:
  bool started_ = false;
};

}  // namespace voq::platform
