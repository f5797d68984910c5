// cpubench's Dhrystone modules, built natively: after each call of testloop the globals,
// both records and the loop's locals hold the values the benchmark defines as correct.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dhry.h"

namespace {

// Copies rather than pointers, because the loop's locals are gone when testloop returns. Enum_Loc
// starts at Ident_5, not at the expected Ident_2, so a value never delivered is noticed.
struct Observed {
  int calls = 0;
  One_Fifty Int_1_Loc = 0;
  One_Fifty Int_2_Loc = 0;
  One_Fifty Int_3_Loc = 0;
  Enumeration Enum_Loc = Ident_5;
  std::string Str_1_Loc;
  std::string Str_2_Loc;
  Rec_Pointer Glob_Address = nullptr;
  Rec_Pointer Next_Address = nullptr;
  Record_Type Glob{};
  Record_Type Next{};
};

Observed observed;

}  // namespace

// Has to be called while the loop's locals still exist, as it reads through the pointers to them;
// the count tells a test how often that happened.
extern "C" void Dhrystone_Observe(const One_Fifty *Int_1_Loc, const One_Fifty *Int_2_Loc,
                                  const One_Fifty *Int_3_Loc, const Enumeration *Enum_Loc,
                                  const char *Str_1_Loc, const char *Str_2_Loc) {
  ++observed.calls;
  observed.Int_1_Loc = *Int_1_Loc;
  observed.Int_2_Loc = *Int_2_Loc;
  observed.Int_3_Loc = *Int_3_Loc;
  observed.Enum_Loc = *Enum_Loc;
  observed.Str_1_Loc = Str_1_Loc;
  observed.Str_2_Loc = Str_2_Loc;
  observed.Glob_Address = Ptr_Glob;
  observed.Next_Address = Next_Ptr_Glob;
  std::memcpy(&observed.Glob, Ptr_Glob, sizeof(Record_Type));
  std::memcpy(&observed.Next, Next_Ptr_Glob, sizeof(Record_Type));
}

namespace {

void ExpectFinalValues(int runs) {
  EXPECT_EQ(Int_Glob, 5);
  EXPECT_EQ(Bool_Glob, 1);
  EXPECT_EQ(Ch_1_Glob, 'A');
  EXPECT_EQ(Ch_2_Glob, 'B');
  EXPECT_EQ(Arr_1_Glob[8], 7);
  // The element grows by one per run from a base of 10: 25 runs give 35.
  EXPECT_EQ(Arr_2_Glob[8][7], runs + 10);

  EXPECT_EQ(observed.Glob.Ptr_Comp, observed.Next_Address);
  EXPECT_EQ(observed.Glob.Discr, Ident_1);
  EXPECT_EQ(observed.Glob.variant.var_1.Enum_Comp, Ident_3);
  EXPECT_EQ(observed.Glob.variant.var_1.Int_Comp, 17);
  EXPECT_STREQ(observed.Glob.variant.var_1.Str_Comp, "DHRYSTONE PROGRAM, SOME STRING");

  // The second record points to itself, while the first one points to the second, so both
  // comparisons use the same address.
  EXPECT_EQ(observed.Next.Ptr_Comp, observed.Next_Address);
  EXPECT_EQ(observed.Next.Discr, Ident_1);
  EXPECT_EQ(observed.Next.variant.var_1.Enum_Comp, Ident_2);
  EXPECT_EQ(observed.Next.variant.var_1.Int_Comp, 18);
  EXPECT_STREQ(observed.Next.variant.var_1.Str_Comp, "DHRYSTONE PROGRAM, SOME STRING");

  EXPECT_EQ(observed.Int_1_Loc, 5);
  EXPECT_EQ(observed.Int_2_Loc, 13);
  EXPECT_EQ(observed.Int_3_Loc, 7);
  EXPECT_EQ(observed.Enum_Loc, Ident_2);
  EXPECT_EQ(observed.Str_1_Loc, "DHRYSTONE PROGRAM, 1'ST STRING");
  EXPECT_EQ(observed.Str_2_Loc, "DHRYSTONE PROGRAM, 2'ND STRING");
}

class Dhrystone : public testing::TestWithParam<int> {};

TEST_P(Dhrystone, EndsWithTheBenchmarksValues) {
  const int runs = GetParam();
  observed = {};
  testloop(runs);
  // Stops here if the observer was not called exactly once, as the copies would then be defaults
  // or come from another call.
  ASSERT_EQ(observed.calls, 1);
  ExpectFinalValues(runs);
}

INSTANTIATE_TEST_SUITE_P(Runs, Dhrystone, testing::Values(1, 2, 25, 1000));

// The set-up runs at every call: the array element counts only the last call's runs.
TEST(DhrystoneCalls, EachCallStartsFromTheSetUp) {
  // If the element kept its value between calls it would end at 25 + 25 + 3 + 10 = 63; the
  // expected value is 13.
  observed = {};
  testloop(25);
  testloop(25);
  testloop(3);
  ASSERT_EQ(observed.calls, 3);
  ExpectFinalValues(3);
}

}  // namespace
