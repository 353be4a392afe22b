// The run from banner to status, and the output files written (or removed) at its end.
#include "tools/link/linker_internal.h"

#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kor::link {

// KOR8 writes bank records and indexes every public of a library; KOR4 writes none, indexes by
// function and turns on the 4-bit field relocations.
const LinkerTarget kKor8Linker = {
    kBannerTitle, kVersionText,
    " KLINK88  -[bBcCfgLMmoqSV]  file[s]\n KLINK86  -[bBcCfgLMmoqSV]  file[s]\n",
    /*bankRecords=*/true, /*indexByFunction=*/false, /*kor4Fields=*/false};

const LinkerTarget kKor4Linker = {
    kKor4BannerTitle, kKor4VersionText,
    " KLINK57  -[bBcCfgLMmoqSV]  file[s]\n KLINK56  -[bBcCfgLMmoqSV]  file[s]\n",
    /*bankRecords=*/false, /*indexByFunction=*/true, /*kor4Fields=*/true};

}  // namespace kor::link

namespace kor::link::internal {

// Called on a fatal error and when memory runs out. Every file this run already committed is
// deleted, and so are the hex and binary images under the base name, even if this run wrote
// neither.
void Linker::cleanupAfterFatal() {
  for (const std::string& p : committed_) ::unlink(p.c_str());
  // Images left by an earlier run no longer match these sources.
  if (!base_.empty()) {
    ::unlink((base_ + ".hex").c_str());
    ::unlink((base_ + ".b").c_str());
  }
}

// A link with errors leaves no image behind, not even one of an earlier run: a build
// script must not find an image to ship.
void Linker::removeImages() {
  for (const char* ext : {".hex", ".b"}) {
    std::string path = base_ + ext;
    // An image that is already missing counts as removed; any other unlink failure is reported as
    // an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      error(fmt("Cannot remove file %s: %s", path.c_str(), std::strerror(errno)));
  }
}

// Gathers every output as path and contents, then writes each one atomically. A failed write is
// fatal, and the cleanup then deletes the files committed so far.
void Linker::finishOutputs() {
  struct Out {
    std::string path;
    std::string data;
  };
  std::vector<Out> outs;
  // This appends the end record, so it has to run before the hex text is moved out below.
  hex_.finish();
  if (optMerged_) outs.push_back({base_ + ".lst", std::move(merged_)});
  if (optSit_) outs.push_back({base_ + ".sit", sit_.take()});
  // The debug file takes the time stamp of the first entry's object, or 0 when there are no
  // entries.
  if (optDebug_) outs.push_back({base_ + ".dbg", coff_.build(entries_.empty() ? 0 : entries_[0].obj.time)});
  // The map and the binary image are built only when no error was reported. An empty binary still
  // sets errorFlag_ in time for the check below, which drops the hex image and removes old images.
  if (!errorFlag_ && optMap_) {
    print(" Generating map file...\n");
    print("     sorting symbols...\n");
    std::string m;
    writeMap(m);
    outs.push_back({base_ + ".map", std::move(m)});
  }
  if (!errorFlag_ && optBinary_) {
    if (hex_.pieces.empty()) {
      error("Cannot generate binary file -- Program contains no code/data\n");
    } else {
      outs.push_back({base_ + ".b", binaryImage(hex_.pieces, fill_)});
    }
  }
  if (errorFlag_) {
    removeImages();
  } else {
    outs.push_back({base_ + ".hex", std::move(hex_.text)});
  }
  // Enabled outputs are written in the order they were pushed, with the hex image last.
  for (Out& o : outs) {
    std::string e;
    if (!writeFileAtomic(o.path, o.data, &e)) fatal("Cannot write file " + e);
    // Recorded so that a later fatal write deletes it again.
    committed_.push_back(o.path);
  }
}

// parseOptions returns -2 to mean "go on"; any other value is returned as the status.
int Linker::run(const std::vector<std::string>& args) {
  print(fmt("%s\n", target_.bannerTitle));
  print(" Tarvik tool chain for the KOR4/KOR8 microcontrollers\n\n");
  int st = parseOptions(args);
  if (st != -2) return st;
  // Names from the object list file follow those given on the command line.
  if (!objListFile_.empty()) {
    for (const std::string& n : readNameList(objListFile_)) objNames_.push_back(n);
  }
  if (objNames_.empty()) {
    usage();
    return -1;
  }
  if (objNames_.size() > kMaxObjects)
    fatal(fmt("Too many obj files. MAX number is %zu.", kMaxObjects));
  std::string first = outputName_.empty() ? objNames_[0] : outputName_;
  if (first.empty()) fatal("Fatal Error: Null File Name.\n");
  base_ = baseName(first);
  // With capture on, print() writes to <base>.mg2 instead of `out`, so the banner is repeated
  // there. If the file cannot be opened, output stays on `out` and the link is marked as failed.
  if (optCapture_) {
    auto f = std::make_unique<std::ofstream>(base_ + ".mg2", std::ios::out | std::ios::trunc);
    if (*f) {
      capture_ = std::move(f);
      print(fmt("%s\n", target_.bannerTitle));
      print(" Tarvik tool chain for the KOR4/KOR8 microcontrollers\n\n");
    } else {
      error(fmt("Cannot open file %s.mg2", base_.c_str()));
    }
  }
  // These settings must be made before the replay feeds the builder; pieces are kept only when a
  // binary image is wanted.
  hex_.intel = intel_;
  hex_.banks = target_.bankRecords;
  hex_.keepPieces = optBinary_;
  if (optSit_) sit_.start();
  // The phases run in this order, each working on state filled by the one before it.
  readObjects();
  readLibraries();
  resolve();
  place();
  replayAll();
  finishOutputs();
  print(errorFlag_ ? "\n Linking Status: Error Found.\n" : "\n Linking Status: Success.\n");
  return errorFlag_ ? kExitLinkErrors : 0;
}

}  // namespace kor::link::internal

namespace kor::link {

using internal::kUsageBody;
using internal::Linker;

// Help is answered before any Linker is made, printing the usage head and then the body, with
// status 0. args[0] is skipped only when it is present.
int runLinker(const LinkerTarget& target, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err) {
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (wantsHelp(words)) {
    out << target.usageHead << kUsageBody;
    return 0;
  }
  auto linker = std::make_unique<Linker>(target, in, out, err);
  // runSafe turns Fatal into its status and bad_alloc into 2.
  return linker->runSafe(args);
}

// Links with the KOR8 target.
int runLinker(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  return runLinker(kKor8Linker, args, in, out, err);
}

}  // namespace kor::link
