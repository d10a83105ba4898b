#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/delegate.h"

namespace {

using Files = std::vector<std::wstring>;
using Predicate = qvl::tDelegate<bool, const Files&>;
using Handler = qvl::tDelegate<void, const Files&>;

struct Target {
    bool accepts(const Files& files) const {
        ++constCalls;
        return files.size() == 2;
    }
    void receive(const Files& files) {
        ++calls;
        last = files;
    }
    mutable int constCalls = 0;
    int calls = 0;
    Files last;
};

TEST(Delegate, EmptyDelegateCallsNothing) {
    Predicate predicate;
    Handler handler;
    EXPECT_FALSE(predicate.isValid());
    EXPECT_FALSE(predicate(Files{L"a", L"b"}));
    handler(Files{L"a"});  // does nothing, does not crash
}

TEST(Delegate, BoundDelegateCallsTheMemberWithTheArgument) {
    Target target;
    Handler handler(&target, &Target::receive);
    ASSERT_TRUE(handler.isValid());
    handler(Files{L"x.png"});
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(target.last, Files{L"x.png"});
}

TEST(Delegate, ConstMemberOnConstObject) {
    const Target target;
    Predicate predicate(&target, &Target::accepts);
    EXPECT_TRUE(predicate(Files{L"a", L"b"}));
    EXPECT_FALSE(predicate(Files{L"a"}));
    EXPECT_EQ(target.constCalls, 2);
}

TEST(Delegate, NullObjectIsNotValidAndCallsNothing) {
    Predicate predicate(static_cast<const Target*>(nullptr), &Target::accepts);
    EXPECT_FALSE(predicate.isValid());
    EXPECT_FALSE(predicate(Files{L"a", L"b"}));
}

// Counts live bindings through the bound object's destructor side effect.
struct Probe {
    void hit(const Files&) { ++hits; }
    int hits = 0;
};

TEST(Delegate, CopiesShareTheBindingWhichOutlivesTheOriginal) {
    Probe probe;
    Handler copy;
    {
        Handler original(&probe, &Probe::hit);
        copy = original;
        Handler second(original);
        second(Files{});
    }
    ASSERT_TRUE(copy.isValid());
    copy(Files{});
    EXPECT_EQ(probe.hits, 2);
}

TEST(Delegate, SelfAssignmentAndSharedAssignmentKeepTheBinding) {
    Probe probe;
    Handler handler(&probe, &Probe::hit);
    Handler& alias = handler;
    handler = alias;
    Handler sharer(handler);
    handler = sharer;
    sharer = Handler();  // drop one sharer
    ASSERT_TRUE(handler.isValid());
    handler(Files{});
    EXPECT_EQ(probe.hits, 1);
}

TEST(Delegate, RebindingReplacesTheTarget) {
    Probe first, second;
    Handler handler(&first, &Probe::hit);
    handler = Handler(&second, &Probe::hit);
    handler(Files{});
    EXPECT_EQ(first.hits, 0);
    EXPECT_EQ(second.hits, 1);
}

}  // namespace
