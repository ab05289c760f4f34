// A scratch folder for one test: made fresh under $TMPDIR (or /tmp) when
// the object is made, removed with everything in it when it goes.
#pragma once

#include <string>

namespace pb::test {

class ScratchDir {
  public:
    // `prefix` names the folder ("<prefix>.XXXXXX"), so that a folder left
    // by a killed test shows which test it was.
    explicit ScratchDir(const std::string& prefix = "pbtest");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The folder itself, without a trailing slash.
    const std::string& root() const { return root_; }
    // A name inside the folder.
    std::string path(const std::string& name) const { return root_ + "/" + name; }

  private:
    std::string root_;
};

}  // namespace pb::test
