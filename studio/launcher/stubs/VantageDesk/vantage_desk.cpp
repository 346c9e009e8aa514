// The framework stand-in: every call becomes one trace line "Name arg ...",
// texts as they came and pointers as "null" or "set", so a test reads what
// the launcher handed over without the framework's window.
#include "vantage_desk.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace pelorin {

namespace {

void Trace(const std::string &line) {
  const char *name = std::getenv("VANTAGEDESK_TRACE");
  if (!name || !*name) return;
  if (FILE *file = std::fopen(name, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::string Pointer(const void *p) { return p ? "set" : "null"; }
std::string Text(const void *p) { return p ? static_cast<const char *>(p) : "null"; }

}  // namespace

GUIHandler::~GUIHandler() = default;
void GUIHandler::OnClose() {}
void GUIHandler::OnHelp(unsigned, unsigned) {}
void GUIHandler::OnShop(void *) {}
void GUIHandler::Notify(unsigned, _data *) {}
void GUIHandler::OnThreadStarted() {}
void GUIHandler::OnThreadUpdate() {}
void GUIHandler::OnThreadEnding() {}
void GUIHandler::OnThreadExecuteCmd(int, unsigned *, unsigned *) {}
void GUIHandler::OnStandardInputReceived(void *) {}

VantageDesk::VantageDesk() { Trace("Construct"); }
VantageDesk::~VantageDesk() { Trace("Destroy"); }

void VantageDesk::SetLayout(Layout layout) { Trace("SetLayout " + std::to_string(layout)); }

unsigned VantageDesk::Initialise(void *folder, unsigned style, GUIHandler *handler, int flags, char *title,
                                 CharType type, void *commandLine, int argc, char **argv) {
  std::string line = "Initialise " + Text(folder) + " " + std::to_string(style) + " " + Pointer(handler) + " " +
                     std::to_string(flags) + " " + Text(title) + " " + std::to_string(type) + " [" +
                     Text(commandLine) + "] " + std::to_string(argc);
  for (int i = 0; argv && i < argc; ++i) line += " [" + Text(argv[i]) + "]";
  Trace(line);
  handler_ = handler;
  closed_ = false;
  return 0;
}

unsigned VantageDesk::Show(velum::Session *session, void *parent, void *frame, int visible, int modal) {
  Trace("Show " + Pointer(session) + " " + Pointer(parent) + " " + Pointer(frame) + " " + std::to_string(visible) +
        " " + std::to_string(modal));
  if (!handler_) return 2;
  std::string line;
  while (!closed_ && std::getline(std::cin, line)) handler_->OnStandardInputReceived(line.data());
  return 0;
}

unsigned VantageDesk::LoadFile(void *path, int newSession) {
  Trace("LoadFile " + Text(path) + " " + std::to_string(newSession));
  return 0;
}

unsigned VantageDesk::Close() {
  Trace("Close");
  closed_ = true;
  return 0;
}

unsigned VantageDesk::Terminate() {
  Trace("Terminate");
  return 0;
}

}  // namespace pelorin
