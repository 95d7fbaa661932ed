// pimzu_l: brings pimzu.exe beside it up to date, then starts it.
#include <QApplication>

#include <string>

#include "launcher/DirUnit.h"
#include "launcher/RunExeU.h"

namespace {
constexpr char kTargetFileName[] = "pimzu.exe";
}

int main(int argc, char** argv) {
  // Read before QApplication, which removes the arguments it recognises.
  const std::string param = pimzu::FirstParam(argc, argv);
  QApplication app(argc, argv);
  pimzu::RunExe(pimzu::AppPath + kTargetFileName, param);
  return 0;
}
