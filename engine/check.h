// Structural check of an index file, read straight from the disk without
// the cache: header and checksum, node bounds, key order, key-area packing,
// separators, sibling chains in both directions, first and last leaf,
// height, free list (pages marked free and wiped from byte 16 on), and every
// page used exactly once.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"

struct KfCheckStats {
    unsigned long long entries = 0;
    unsigned pages = 0;       // highest page number in use
    unsigned free_pages = 0;  // pages on the free list
    unsigned height = 0;
    unsigned page_size = 0;
};

// Appends one line per violation to problems and returns their number; -1
// when the file cannot be read at all (also described in problems). A null
// comparator means the default ordering.
int kf_check_file(const char* path, kf_compare_fn compare, std::vector<std::string>* problems,
                  KfCheckStats* stats);
