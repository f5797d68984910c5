// Dhrystone 2.1, second module: Proc_6 to Proc_8 and Func_1 to Func_3.
#include <string.h>

#include "dhry.h"

// Supplies the small steps that the main loop and Proc_1 call: mapping enumeration values, adding,
// filling arrays, comparing characters and strings. Proc_6 relies on Func_3 and Func_2 on Func_1;
// other results go back through pointers, array arguments and the globals Int_Glob and Ch_1_Glob.
// The "executed" notes hold for the arguments that testloop's run produces.
extern "C" void Proc_6(Enumeration Enum_Val_Par, Enumeration *Enum_Ref_Par) {
  *Enum_Ref_Par = Enum_Val_Par;
  if (!Func_3(Enum_Val_Par)) {  // not executed
    *Enum_Ref_Par = Ident_4;
  }
  switch (Enum_Val_Par) {
    case Ident_1:
      *Enum_Ref_Par = Ident_1;
      break;
    case Ident_2:
      if (Int_Glob > 100) {
        *Enum_Ref_Par = Ident_1;
      } else {
        *Enum_Ref_Par = Ident_4;
      }
      break;
    case Ident_3:  // executed
      *Enum_Ref_Par = Ident_2;
      break;
    case Ident_4:
      break;
    case Ident_5:
      *Enum_Ref_Par = Ident_3;
      break;
  }
}

// Inputs come by value, so the result may overwrite the variable that supplied one, as in Proc_1:
// 6 and 10 give 18.
extern "C" void Proc_7(One_Fifty Int_1_Par_Val, One_Fifty Int_2_Par_Val,
                       One_Fifty *Int_Par_Ref) {
  One_Fifty Int_Loc = Int_1_Par_Val + 2;
  *Int_Par_Ref = Int_2_Par_Val + Int_Loc;
}

extern "C" void Proc_8(Arr_1_Dim Arr_1_Par_Ref, Arr_2_Dim Arr_2_Par_Ref, int Int_1_Par_Val,
                       int Int_2_Par_Val) {
  // With 3 and 7 from testloop this is 8, so elements 8 and 9 become 7 and element 38 becomes 8.
  // The index plus 30 must stay below 50, which limits the first value to 14.
  One_Fifty Int_Loc = Int_1_Par_Val + 5;

  Arr_1_Par_Ref[Int_Loc] = Int_2_Par_Val;
  Arr_1_Par_Ref[Int_Loc + 1] = Arr_1_Par_Ref[Int_Loc];
  Arr_1_Par_Ref[Int_Loc + 30] = Int_Loc;
  for (One_Fifty Int_Index = Int_Loc; Int_Index <= Int_Loc + 1; ++Int_Index) {
    Arr_2_Par_Ref[Int_Loc][Int_Index] = Int_Loc;
  }
  Arr_2_Par_Ref[Int_Loc][Int_Loc - 1] += 1;
  Arr_2_Par_Ref[Int_Loc + 20][Int_Loc] = Arr_1_Par_Ref[Int_Loc];
  Int_Glob = 5;
}

extern "C" Enumeration Func_1(Capital_Letter Ch_1_Par_Val, Capital_Letter Ch_2_Par_Val) {
  Capital_Letter Ch_1_Loc = Ch_1_Par_Val;
  Capital_Letter Ch_2_Loc = Ch_1_Loc;

  if (Ch_2_Loc != Ch_2_Par_Val) {  // executed
    return Ident_1;
  }
  // not executed
  Ch_1_Glob = Ch_1_Loc;
  return Ident_2;
}

extern "C" Boolean Func_2(Str_30 Str_1_Par_Ref, Str_30 Str_2_Par_Ref) {
  One_Thirty Int_Loc = 2;
  Capital_Letter Ch_Loc;

  while (Int_Loc <= 2) {  // body executed once
    // Compares 'R' with 'Y' for testloop's strings. Int_Loc advances only when the characters
    // differ, and that same branch sets Ch_Loc before it is read below.
    if (Func_1(Str_1_Par_Ref[Int_Loc], Str_2_Par_Ref[Int_Loc + 1]) == Ident_1) {  // executed
      Ch_Loc = 'A';
      Int_Loc += 1;
    }
  }
  if (Ch_Loc >= 'W' && Ch_Loc < 'Z') {  // not executed
    Int_Loc = 7;
  }
  if (Ch_Loc == 'R') {  // not executed
    return true;
  }
  if (strcmp(Str_1_Par_Ref, Str_2_Par_Ref) > 0) {  // not executed
    Int_Loc += 7;
    Int_Glob = Int_Loc;
    return true;
  }
  return false;  // executed
}

extern "C" Boolean Func_3(Enumeration Enum_Par_Val) {
  Enumeration Enum_Loc = Enum_Par_Val;
  if (Enum_Loc == Ident_3) {  // executed
    return true;
  }
  return false;  // not executed
}
