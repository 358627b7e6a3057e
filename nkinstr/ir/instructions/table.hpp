#pragma once
// The instruction table: one row per instruction, from which the op
// enumeration, the record variant, the mnemonics and debug names, the count
// and the properties the reader and the type checker go by are all made.
//
// THE ORDER OF THE ROWS IS THE BYTE TAG of the instruction in encoded
// modules. New instructions are appended at the end; a row is never moved or
// removed (the InstructionTable tests pin every existing tag).
//
//   NK_OP(Record, "mnemonic", family, destination, operands, variant words)
//
//   Record        the record type (records.hpp) and the name in debug texts
//   family        the type checker's rule (InstrFamily)
//   destination   Always, Never, or Optional (invoke without a result)
//   operands      the operand count the reader requires, or kOwnArity when
//                 the reader's action checks the operands itself
//   variant words the ".word" after the mnemonic: None, One (required; the
//                 action reads it), or AtMostOne (an optional ordering)

#define NK_INSTRUCTIONS(NK_OP)                                                     \
    NK_OP(IAdd, "iadd", IntArith, Always, 2, One)                                  \
    NK_OP(ISub, "isub", IntArith, Always, 2, One)                                  \
    NK_OP(IMul, "imul", IntArith, Always, 2, One)                                  \
    NK_OP(IDiv, "idiv", IntArith, Always, 2, One)                                  \
    NK_OP(IRem, "irem", IntArith, Always, 2, One)                                  \
    NK_OP(ICmp, "icmp", IntCompare, Always, 2, One)                                \
    NK_OP(ISht, "isht", IntArith, Always, 2, One)                                  \
    NK_OP(INeg, "ineg", IntArith, Always, 1, None)                                 \
    NK_OP(IAnd, "and", IntArith, Always, 2, None)                                  \
    NK_OP(IOr, "or", IntArith, Always, 2, None)                                    \
    NK_OP(IXor, "xor", IntArith, Always, 2, None)                                  \
    NK_OP(INot, "not", IntArith, Always, 1, None)                                  \
    NK_OP(IImplies, "implies", IntArith, Always, 2, None)                          \
    NK_OP(IEquiv, "equiv", IntArith, Always, 2, None)                              \
    NK_OP(FAdd, "fadd", FloatArith, Always, 2, None)                               \
    NK_OP(FSub, "fsub", FloatArith, Always, 2, None)                               \
    NK_OP(FMul, "fmul", FloatArith, Always, 2, None)                               \
    NK_OP(FDiv, "fdiv", FloatArith, Always, 2, None)                               \
    NK_OP(FRem, "frem", FloatArith, Always, 2, None)                               \
    NK_OP(FCmp, "fcmp", FloatCompare, Always, 2, One)                              \
    NK_OP(FNeg, "fneg", FloatArith, Always, 1, None)                               \
    NK_OP(MLoad, "load", Load, Always, 1, AtMostOne)                               \
    NK_OP(MStore, "store", Store, Never, 2, AtMostOne)                             \
    NK_OP(MAlloca, "alloca", Alloca, Always, 1, None)                              \
    NK_OP(MGetElementPtr, "getelementptr", GetElementPtr, Always, kOwnArity, None) \
    NK_OP(Invoke, "invoke", Invoke, Optional, kOwnArity, None)                     \
    NK_OP(Phi, "phi", Phi, Always, kOwnArity, None)                                \
    NK_OP(Select, "select", Select, Always, 3, None)                               \
    NK_OP(Cast, "cast", Cast, Always, 1, One)                                      \
    NK_OP(InsertValue, "insertvalue", InsertValue, Always, kOwnArity, None)        \
    NK_OP(ExtractValue, "extractvalue", ExtractValue, Always, kOwnArity, None)     \
    NK_OP(MetaAssert, "!assert", Meta, Never, 1, None)                             \
    NK_OP(MetaAssume, "!assume", Meta, Never, 1, None)                             \
    NK_OP(MetaIsDef, "!isdef", Meta, Always, 1, None)                              \
    NK_OP(MetaProb, "!prob", Meta, Always, kOwnArity, One)                         \
    NK_OP(MetaAnalysisStat, "!analysis", Meta, Always, kOwnArity, One)             \
    NK_OP(MetaForall, "!forall", Meta, Always, 0, None)
