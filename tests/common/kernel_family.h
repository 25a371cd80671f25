// A family of kernels under test, the metric's or the conversion's, as
// measure/kernel_pick.h lays one out: a reference apart and a table of vector
// kernels, each with its name and the CPU feature bits it needs. Every member
// runs as one instance of a parameterised test named after it, skipped with one
// message where this processor lacks what it needs; the reference is what the
// others are checked against.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/kernel_pick.h"

// A test of each member of the family K: GetParam() is the kernel under test.
template <class K>
class KernelFamilyTest : public ::testing::TestWithParam<const K *> {
protected:
    void SetUp() override {
        if (!kernel_runs(kernel(), cpu_features()))
            GTEST_SKIP() << "this processor lacks what the " << kernel().name << " kernel needs";
    }
    const K &kernel() const { return *this->GetParam(); }
};

// The vector kernels of a table of count, in its order.
template <class K>
std::vector<const K *> family_members(const K *vector, int count) {
    std::vector<const K *> members;
    for (int i = 0; i < count; ++i) members.push_back(&vector[i]);
    return members;
}

// The reference, then the vector kernels: for tests that hold each kernel,
// the reference too, against something else than the reference.
template <class K>
std::vector<const K *> family_members(const K &reference, const K *vector, int count) {
    std::vector<const K *> members{&reference};
    for (const K *kernel : family_members(vector, count)) members.push_back(kernel);
    return members;
}

// Each instance named after its kernel ("sse2").
struct KernelName {
    template <class K>
    std::string operator()(const ::testing::TestParamInfo<const K *> &info) const {
        return info.param->name;
    }
};
