// The emulated phone: a MAP message server and a PBAP phone book server on loopback for tests and
// for anyone trying a host without a phone at hand. See tools/phone/phone_options.h for the command
// line and tools/phone/control_channel.h for the control channel (standard input and output).

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "tools/phone/phone.h"

int main(int argc, char** argv) {
  using veltramonic::phone::ControlOutput;
  using veltramonic::phone::Phone;
  using veltramonic::phone::PhoneOptions;
  PhoneOptions options;
  try {
    options = PhoneOptions::parse(argc, argv);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "veltramonic-phone: %s\n", error.what());
    return 1;
  }
  // A peer that hangs up mid-answer must show up as a failed write, not end the phone.
  std::signal(SIGPIPE, SIG_IGN);
  ControlOutput output(stdout);
  Phone phone(options, output);
  try {
    phone.start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "veltramonic-phone: %s\n", error.what());
    return 2;
  }
  phone.runControl(std::cin);
  // Links may still be open on their threads: the phone ends at once, as a phone switched
  // off does, and the kernel closes every socket.
  std::fflush(stdout);
  _exit(0);
}
