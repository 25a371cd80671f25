// A family of kernels under test, the metric's or the conversion's, as their
// tables give them: each kernel with its name and the CPU feature bits it
// needs. Every member runs as one instance of a parameterised test named after
// it, skipped with one message where this processor lacks what it needs; the
// reference, the one member that needs nothing, is what the others are checked
// against, wherever it stands in the table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A test of each member of the family K, whose processor features
// features() gives: GetParam() is the kernel under test.
template <class K, unsigned (*features)()>
class KernelFamilyTest : public ::testing::TestWithParam<const K *> {
protected:
    void SetUp() override {
        if ((kernel().needs & ~features()) != 0)
            GTEST_SKIP() << "this processor lacks what the " << kernel().name << " kernel needs";
    }
    const K &kernel() const { return *this->GetParam(); }
};

// The members of a table of count kernels, in its order.
template <class K>
std::vector<const K *> family_members(const K *table, int count) {
    std::vector<const K *> members;
    for (int i = 0; i < count; ++i) members.push_back(&table[i]);
    return members;
}

// The family's reference: the member that needs nothing of the processor.
template <class K>
const K &family_reference(const K *table, int count) {
    for (int i = 0; i < count; ++i)
        if (table[i].needs == 0) return table[i];
    ADD_FAILURE() << "the family has no reference";
    return table[0];
}

// Each instance named after its kernel ("sse2").
struct KernelName {
    template <class K>
    std::string operator()(const ::testing::TestParamInfo<const K *> &info) const {
        return info.param->name;
    }
};
