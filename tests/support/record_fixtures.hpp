// What the tests of the record loop and its relatives build their cases from: field
// tables written as lists, and every kernel set this CPU runs.
#pragma once

#include "convert/convert_file.hpp"
#include "convert/kernels.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// A field table holding `fields` in order, `count` their number.
FieldTable table_of(std::initializer_list<FieldSpec> fields);

// Every set of the kernel list that this CPU runs, set up, with its name.
std::vector<std::pair<std::string, Kernels>> all_kernels();
