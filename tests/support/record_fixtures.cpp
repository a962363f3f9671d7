/*
 * Builds field tables from lists and collects every kernel set this CPU runs, each set up and
 * paired with its name.
 */
#include "record_fixtures.hpp"

FieldTable table_of(std::initializer_list<FieldSpec> fields) {
    FieldTable table{};
    for (const FieldSpec& field : fields)
        table.slots[table.count++] = field;
    return table;
}

std::vector<std::pair<std::string, Kernels>> all_kernels() {
    std::vector<std::pair<std::string, Kernels>> all;
    for (std::size_t k = 0; k < kKernelSetCount; ++k) {
        if (kernel_set_runs(*kKernelSets[k]))
            all.emplace_back(kKernelSets[k]->name, set_up_kernels(*kKernelSets[k]));
    }
    return all;
}
