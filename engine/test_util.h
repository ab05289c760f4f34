// Shared pieces of the engine tests: a scratch directory, a started engine,
// a reference model of an index, and the structural check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine.h"
#include "testsupport/scratch_dir.h"

namespace kftest {

// The scratch folder every test uses, removed with its files.
using ScratchDir = pb::test::ScratchDir;

// Starts the engine for one test and shuts it down afterwards.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    virtual int buffers() const { return 64; }
    virtual int buffer_size() const { return 512; }
    ScratchDir dir_;
};

struct ModelEntry {
    std::string key;
    uint32_t value;
};

// Orders like the index: default comparator, then value as signed.
struct ModelLess {
    bool operator()(const ModelEntry& a, const ModelEntry& b) const;
};

using Model = std::multiset<ModelEntry, ModelLess>;

// Every (key, value) of the index in order, read by walking forward.
std::vector<ModelEntry> walk_forward(KeyFileHandle* h);
std::vector<ModelEntry> walk_backward(KeyFileHandle* h);

// Runs the structural check; returns the problems joined by newlines ("" = sound).
std::string check_text(const std::string& path);

bool same_key(const std::string& a, const std::string& b);

}  // namespace kftest
