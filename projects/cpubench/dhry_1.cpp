// Dhrystone 2.1, first module: the main loop (as testloop) and Proc_1 to Proc_5.
// The two records live on testloop's stack and the set-up runs at every call;
// nothing is printed or timed here.
#include <string.h>

#include "dhry.h"

extern "C" {
Rec_Pointer Ptr_Glob;
Rec_Pointer Next_Ptr_Glob;
int Int_Glob;
Boolean Bool_Glob;
char Ch_1_Glob;
char Ch_2_Glob;
Arr_1_Dim Arr_1_Glob;
Arr_2_Dim Arr_2_Glob;
}

namespace {

// The benchmark's string copies, of literals that fill a Str_30 with their zero.
template <unsigned N>
inline void Copy_Literal(Str_30 &Str_Dest, const char (&Str_Source)[N]) {
  static_assert(N == sizeof(Str_30));
  memcpy(Str_Dest, Str_Source, N);
}

}  // namespace

extern "C" void testloop(int Number_Of_Runs) {
  One_Fifty Int_1_Loc;
  One_Fifty Int_2_Loc;
  One_Fifty Int_3_Loc;
  char Ch_Index;
  Enumeration Enum_Loc;
  Str_30 Str_1_Loc;
  Str_30 Str_2_Loc;
  Record_Type Glob_Record;
  Record_Type Next_Record;

  Next_Ptr_Glob = &Next_Record;
  Ptr_Glob = &Glob_Record;

  Ptr_Glob->Ptr_Comp = Next_Ptr_Glob;
  Ptr_Glob->Discr = Ident_1;
  Ptr_Glob->variant.var_1.Enum_Comp = Ident_3;
  Ptr_Glob->variant.var_1.Int_Comp = 40;
  Copy_Literal(Ptr_Glob->variant.var_1.Str_Comp, "DHRYSTONE PROGRAM, SOME STRING");
  Copy_Literal(Str_1_Loc, "DHRYSTONE PROGRAM, 1'ST STRING");

  Arr_2_Glob[8][7] = 10;

  for (int Run_Index = 1; Run_Index <= Number_Of_Runs; ++Run_Index) {
    Proc_5();
    Proc_4();
    // Ch_1_Glob == 'A', Ch_2_Glob == 'B', Bool_Glob == true
    Int_1_Loc = 2;
    Int_2_Loc = 3;
    Copy_Literal(Str_2_Loc, "DHRYSTONE PROGRAM, 2'ND STRING");
    Enum_Loc = Ident_2;
    Bool_Glob = !Func_2(Str_1_Loc, Str_2_Loc);
    // Bool_Glob == true
    while (Int_1_Loc < Int_2_Loc) {  // body executed once
      Int_3_Loc = 5 * Int_1_Loc - Int_2_Loc;
      // Int_3_Loc == 7
      Proc_7(Int_1_Loc, Int_2_Loc, &Int_3_Loc);
      // Int_3_Loc == 7
      Int_1_Loc += 1;
    }
    // Int_1_Loc == 3, Int_2_Loc == 3, Int_3_Loc == 7
    Proc_8(Arr_1_Glob, Arr_2_Glob, Int_1_Loc, Int_3_Loc);
    // Int_Glob == 5
    Proc_1(Ptr_Glob);
    for (Ch_Index = 'A'; Ch_Index <= Ch_2_Glob; ++Ch_Index) {  // body executed twice
      if (Enum_Loc == Func_1(Ch_Index, 'C')) {  // not executed
        Proc_6(Ident_1, &Enum_Loc);
        Copy_Literal(Str_2_Loc, "DHRYSTONE PROGRAM, 3'RD STRING");
        Int_2_Loc = Run_Index;
        Int_Glob = Run_Index;
      }
    }
    // Int_1_Loc == 3, Int_2_Loc == 3, Int_3_Loc == 7
    Int_2_Loc = Int_2_Loc * Int_1_Loc;
    Int_1_Loc = Int_2_Loc / Int_3_Loc;
    Int_2_Loc = 7 * (Int_2_Loc - Int_3_Loc) - Int_1_Loc;
    // Int_1_Loc == 1, Int_2_Loc == 13, Int_3_Loc == 7
    Proc_2(&Int_1_Loc);
    // Int_1_Loc == 5
  }

#if defined(DHRY_OBSERVER)
  Dhrystone_Observe(&Int_1_Loc, &Int_2_Loc, &Int_3_Loc, &Enum_Loc, Str_1_Loc, Str_2_Loc);
#endif
}

extern "C" void Proc_1(Rec_Pointer Ptr_Val_Par) {
  Rec_Pointer Next_Record = Ptr_Val_Par->Ptr_Comp;  // == Next_Ptr_Glob

  *Ptr_Val_Par->Ptr_Comp = *Ptr_Glob;
  Ptr_Val_Par->variant.var_1.Int_Comp = 5;
  Next_Record->variant.var_1.Int_Comp = Ptr_Val_Par->variant.var_1.Int_Comp;
  Next_Record->Ptr_Comp = Ptr_Val_Par->Ptr_Comp;
  Proc_3(&Next_Record->Ptr_Comp);
  // Ptr_Val_Par->Ptr_Comp->Ptr_Comp == Ptr_Glob->Ptr_Comp
  if (Next_Record->Discr == Ident_1) {  // executed
    Next_Record->variant.var_1.Int_Comp = 6;
    Proc_6(Ptr_Val_Par->variant.var_1.Enum_Comp, &Next_Record->variant.var_1.Enum_Comp);
    Next_Record->Ptr_Comp = Ptr_Glob->Ptr_Comp;
    Proc_7(Next_Record->variant.var_1.Int_Comp, 10, &Next_Record->variant.var_1.Int_Comp);
  } else {  // not executed
    *Ptr_Val_Par = *Ptr_Val_Par->Ptr_Comp;
  }
}

extern "C" void Proc_2(One_Fifty *Int_Par_Ref) {
  One_Fifty Int_Loc = *Int_Par_Ref + 10;
  Enumeration Enum_Loc;

  do {  // executed once
    if (Ch_1_Glob == 'A') {  // executed
      Int_Loc -= 1;
      *Int_Par_Ref = Int_Loc - Int_Glob;
      Enum_Loc = Ident_1;
    }
  } while (Enum_Loc != Ident_1);  // true
}

extern "C" void Proc_3(Rec_Pointer *Ptr_Ref_Par) {
  if (Ptr_Glob != nullptr) {  // executed
    *Ptr_Ref_Par = Ptr_Glob->Ptr_Comp;
  }
  Proc_7(10, Int_Glob, &Ptr_Glob->variant.var_1.Int_Comp);
}

extern "C" void Proc_4(void) {
  Boolean Bool_Loc = Ch_1_Glob == 'A';
  Bool_Glob = Bool_Loc | Bool_Glob;
  Ch_2_Glob = 'B';
}

extern "C" void Proc_5(void) {
  Ch_1_Glob = 'A';
  Bool_Glob = false;
}
