/*
 * Exercises two operations on whole modules: verification, which checks a function by itself and
 * then the function pointers in its instructions, and type remapping, which moves a module from
 * one type registry to another. The verification tests build small functions, store them in a
 * module under their own UUIDs and compare the error that comes back. The remapping tests intern
 * types in a source registry, build a module from those references, merge the source into a target
 * registry and hand the resulting map to remap_types. The merge has to follow the interning,
 * because the map is made from what the source holds at that moment.
 */
#include <gtest/gtest.h>

#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/check/type_check.hpp"
#include "nkinstr/check/verify.hpp"
#include "nkinstr/ir/module.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"

using namespace nkinstr;
using namespace nkinstr::testing;

namespace {

// Just the first byte is chosen and the rest stays random, so 0x10 sorts before 0x20 whatever
// follows, while two UUIDs made with the same first byte still differ.
Uuid uuid_with(std::uint8_t first) {
    Uuid u = Uuid::new_v4();
    u.bytes[0] = first;
    return u;
}

// The key is the function's own UUID, so that must be set before the call. The function is moved
// into a new object that the module and the returned handle share: edits through the handle reach
// the module, edits to the caller's local do not.
std::shared_ptr<Function> add_function(Module& m, Function f) {
    auto handle = std::make_shared<Function>(std::move(f));
    m.functions.emplace(handle->uuid, handle);
    return handle;
}

// No arguments, destination or type are set, which leaves the callee as the one operand that can
// hold a function pointer.
NkInstr call(Operand callee) { return Invoke{std::move(callee), {}, std::nullopt, std::nullopt, std::nullopt}; }

}  // namespace

class ModuleVerifyTest : public ::testing::Test {
protected:
    TypeRegistry registry;
    // Must stay below `registry`: members are constructed in declaration order and this one is
    // built from it.
    Types t{registry};
    Module module;

    // Replaces the UUID before the function reaches add_function, which takes its key from it.
    Function with_uuid(Function f, std::uint8_t first) {
        f.uuid = uuid_with(first);
        return f;
    }
};

// One module is edited step by step, and each step starts from what the one before left in the
// caller's block, so the steps can't be reordered freely.
TEST_F(ModuleVerifyTest, FunctionPointersInInstructionsMustResolve) {
    const Uuid ext = uuid_with(0x50);
    // The entry takes a pointer, yet the call below passes nothing and verify still succeeds, so
    // an argument count that disagrees with the external signature is not an error here.
    module.external_functions.emplace(ext, ExternalFunction{ext, "puts", CallingConvention{}, {t.ptr()}, t.i(32)});
    auto callee = add_function(module, with_uuid(function({}, {block(0, {})}, "callee"), 0x20));
    // With first byte 0x10 the caller is checked before its callee at 0x20, so a reference to a
    // function later in the order has to resolve too.
    auto caller = add_function(
        module,
        with_uuid(function({}, {block(0, {call(func_ptr(callee->uuid)), call(func_ptr(ext, true))})}, "caller"), 0x10));
    EXPECT_TRUE(verify(module).ok());

    // Self reference passes even when the function is alone in a module.
    Module alone;
    Function self = function({}, {block(0, {})}, "self");
    // The call needs the function's own UUID, which is known only once the function exists, so it
    // is added afterwards.
    edit_blocks(self, [&](BlockMap& b) { b.at(l(0)).instructions.push_back(call(func_ptr(self.uuid))); });
    add_function(alone, self);
    EXPECT_TRUE(verify(alone).ok());

    // An external pointer naming an internal function (and no external one).
    edit_blocks(*caller, [&](BlockMap& b) { b.at(l(0)).instructions.push_back(call(func_ptr(callee->uuid, true))); });
    auto s = verify(module);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(),
              "An instruction of function `caller` refers to an external function referenced by `" +
                  callee->uuid.to_string() + "` that is not defined within the module.");

    // An internal pointer to nothing, in an unnamed function: the UUID names it.
    edit_blocks(*caller, [&](BlockMap& b) { b.at(l(0)).instructions.back() = call(func_ptr(ext)); });
    caller->name.reset();
    auto s2 = verify_function_references(module, *caller);
    ASSERT_FALSE(s2.ok());
    EXPECT_EQ(s2.error().message(), "An instruction of function `" + caller->uuid.to_string() +
                                        "` refers to an internal function referenced by `" + ext.to_string() +
                                        "` that is not defined within the module.");

    // The keys of the module's table, searched instead of its tree, give the same verdicts.
    std::vector<Uuid> keys;
    for (const auto& entry : module.functions) keys.push_back(entry.first);
    const FunctionKeys table(keys);
    auto s3 = verify_function_references(module, *caller, &table);
    ASSERT_FALSE(s3.ok());
    EXPECT_EQ(s3.error().message(), s2.error().message());
    // Putting a resolvable pointer in the last place leaves three good calls, so the same table
    // now has to accept the function.
    edit_blocks(*caller, [&](BlockMap& b) { b.at(l(0)).instructions.back() = call(func_ptr(callee->uuid)); });
    EXPECT_TRUE(verify_function_references(module, *caller, &table).ok());
    // The call accepted just above fails against an empty key set, which shows that the table
    // passed in decides and the module's own is not consulted as a fallback.
    const FunctionKeys no_keys{std::span<const Uuid>{}};
    EXPECT_FALSE(verify_function_references(module, *caller, &no_keys).ok());
}

TEST_F(ModuleVerifyTest, TerminatorsAreNotExamined) {
    Function f = function({}, {block(0, {})}, "f");
    f.return_type = t.ptr();
    // The UUID is fresh, so neither table of the module holds it. As a call target the same
    // pointer would be refused.
    edit_blocks(f, [&](BlockMap& b) { b.at(l(0)).terminator = Ret{func_ptr(Uuid::new_v4())}; });
    add_function(module, f);
    EXPECT_TRUE(verify(module).ok());
}

TEST_F(ModuleVerifyTest, FirstFailingFunctionInUuidOrderDecides) {
    // 0x10 fails verify(function); 0x20 (inserted first) has an undefined call target.
    add_function(module, with_uuid(function({}, {block(0, {call(func_ptr(Uuid::new_v4()))})}, "second"), 0x20));
    // Only block 0 is built, so label 3 has no block and the message names `block_3`.
    add_function(module, with_uuid(function({}, {block(0, {}, Jump{l(3)})}, "first"), 0x10));
    auto s = verify(module);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(),
              "The basic block `block_3` referenced in function `first` is not defined within "
              "the function.");

    // verify(function) runs before verify_function_references for the same function.
    Module m2;
    add_function(m2, function({}, {block(0, {call(func_ptr(Uuid::new_v4()))}, Ret{reg(4)})}, "g"));
    ASSERT_FALSE(verify(m2).ok());
    // The function has two faults, an unknown call target and register 4 that nothing defines.
    // Getting UndefinedName shows that the register was found first.
    EXPECT_NE(verify(m2).error().get_if<errors::UndefinedName>(), nullptr);
}

TEST_F(ModuleVerifyTest, MetaFunctionWithoutMetaFeaturesStillVerifies) {
    Function f = function({}, {block(0, {})}, "m");
    // Set by hand against what should_be_meta_function works out; verify accepts a mismatch in
    // this direction.
    f.meta_function = true;
    EXPECT_FALSE(f.should_be_meta_function());
    add_function(module, f);
    EXPECT_TRUE(verify(module).ok());
}

// ---- type remapping ----

class RemapTest : public ::testing::Test {
protected:
    TypeRegistry source;
    Types s{source};
    TypeRegistry target;
    Types tt{target};

    // Something in the target first, so that references differ between the two.
    void SetUp() override { tt.i(64); }
};

TEST_F(RemapTest, EveryReferenceOfTheModuleMovesToTheTargetRegistry) {
    const Typeref i32 = s.i(32), f64 = s.fp(FType::Fp64), p = s.ptr(), st = s.strct({i32, f64});
    const Typeref wild = Typeref::wildcard(2);
    Module m;
    // Between them the instructions put type references in result types, the indexed type, undef
    // operands, an invoke's optional type and the terminator, so a place the rewrite skips shows
    // up as a source reference below.
    Function f = function({{r(0), p}, {r(1), wild}},
                          {block(0,
                                 {MGetElementPtr{r(2), p, st, reg(0), {int_imm(32, 0), int_imm(32, 1)}},
                                  MLoad{r(3), f64, reg(2), std::nullopt, std::nullopt, false},
                                  MStore{reg(2), undef(f64), std::nullopt, std::nullopt, false},
                                  Invoke{reg(0), {undef(st)}, r(4), i32, std::nullopt},
                                  Invoke{reg(0), {}, std::nullopt, std::nullopt, std::nullopt},
                                  Select{r(5), undef(s.i(1)), reg(4), undef(i32), i32}},
                                 Ret{undef(i32)})});
    f.return_type = i32;
    f.meta_function = true;
    f.wildcard_types = {2};
    // A raw pointer on purpose: a second shared_ptr would count as another holder, remap_types
    // would copy the function, and the address comparison below would fail.
    const Function* original = m.functions.emplace(f.uuid, std::make_shared<Function>(f)).first->second.get();
    const Uuid ext = Uuid::new_v4();
    m.external_functions.emplace(ext, ExternalFunction{ext, "e", CallingConvention{}, {st, wild}, f64});

    auto map = target.merge_with(source);
    ASSERT_TRUE(map.ok());
    m.remap_types(*map);

    const Function& g = *m.functions.at(f.uuid);
    EXPECT_EQ(original, &g);  // held only by the module: rewritten in place
    auto at = [&](Typeref r) { return map->at(r); };
    EXPECT_EQ(g.params[0].second, at(p));
    EXPECT_EQ(g.params[1].second, wild);  // wildcards never change
    EXPECT_EQ(g.return_type, at(i32));
    const BasicBlock entry = blocks_of(g).at(l(0));
    const auto& instrs = entry.instructions;
    const auto& gep = *instrs[0].get_if<MGetElementPtr>();
    EXPECT_EQ(gep.ty, at(p));
    EXPECT_EQ(gep.in_ty, at(st));
    EXPECT_EQ(instrs[1].get_if<MLoad>()->ty, at(f64));
    EXPECT_EQ(std::get<Undef>(instrs[2].get_if<MStore>()->value).ty, at(f64));
    EXPECT_EQ(instrs[3].get_if<Invoke>()->ty, at(i32));
    EXPECT_EQ(std::get<Undef>(instrs[3].get_if<Invoke>()->args[0]).ty, at(st));
    EXPECT_FALSE(instrs[4].get_if<Invoke>()->ty.has_value());
    // i1 was interned while the function was built, so asking the source again returns the same
    // reference and the map holds it.
    EXPECT_EQ(std::get<Undef>(instrs[5].get_if<Select>()->condition).ty, at(s.i(1)));
    EXPECT_EQ(std::get<Undef>(*std::get<Ret>(entry.terminator.v).value).ty, at(i32));
    const auto& e = m.external_functions.at(ext);
    EXPECT_EQ(e.param_types, (std::vector<Typeref>{at(st), wild}));
    EXPECT_EQ(e.return_type, at(f64));

    // The rewritten module checks against the target registry, undef operands included.
    EXPECT_TRUE(verify(g).ok());
    EXPECT_TRUE(type_check(g, target).ok());
}

// Many references (the lookup table grows, and neighbouring time-ordered
// references must not crowd one another out); a reference the table does not
// hold stays as it is.
TEST_F(RemapTest, ManyReferencesAllMoveAndOthersStay) {
    std::vector<std::pair<Name, Typeref>> params;
    for (std::uint32_t width = 1; width <= 1000; ++width) params.emplace_back(r(width), s.i(width));
    // Comes from neither registry, so the map has no entry for it.
    const Typeref foreign = Typeref{Uuid::new_v4()};
    params.emplace_back(r(1001), foreign);
    Module m;
    const Function f = function(params, {block(0, {}, Ret{std::nullopt})});
    m.functions.emplace(f.uuid, std::make_shared<Function>(f));

    auto map = target.merge_with(source);
    ASSERT_TRUE(map.ok());
    // One entry for each width from 1 to 1000; the i64 that SetUp put in the target adds none.
    ASSERT_EQ(map->size(), 1000u);
    m.remap_types(*map);
    const Function& g = *m.functions.at(f.uuid);
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(g.params[i].second, map->at(params[i].second)) << i;
    EXPECT_EQ(g.params[1000].second, foreign);
}

TEST_F(RemapTest, EmptyTableChangesNothing) {
    Module m;
    auto f = std::make_shared<Function>(
        function({{r(0), s.i(8)}}, {block(0, {IAdd{r(1), s.i(8), reg(0), undef(s.i(8))}}, Ret{reg(1)})}));
    m.functions.emplace(f->uuid, f);
    const Uuid ext = Uuid::new_v4();
    m.external_functions.emplace(ext, ExternalFunction{ext, "e", CallingConvention{}, {s.i(8)}, std::nullopt});
    const Function before = *f;
    const auto externals_before = m.external_functions;
    m.remap_types({});
    // Looked up in the module again, because `f` is a second holder and need not be the object the
    // module has now.
    EXPECT_EQ(*m.functions.at(f->uuid), before);
    EXPECT_EQ(m.external_functions, externals_before);
}

TEST_F(RemapTest, SharedFunctionIsCopiedInsteadOfChangedUnderItsOtherHolder) {
    const Typeref i32 = s.i(32);
    Module m;
    // `f` stays alive beside the module's handle, and this second holder is what forces the copy.
    auto f = std::make_shared<Function>(function({{r(0), i32}}, {block(0, {}, Ret{reg(0)})}));
    f->return_type = i32;
    m.functions.emplace(f->uuid, f);
    const Function before = *f;

    auto map = target.merge_with(source);
    ASSERT_TRUE(map.ok());
    m.remap_types(*map);

    EXPECT_EQ(*f, before);  // the other holder still sees the source references
    const auto& mine = m.functions.at(f->uuid);
    EXPECT_NE(mine.get(), f.get());
    // The copy belongs to the module alone.
    EXPECT_EQ(mine.use_count(), 1);
    EXPECT_EQ(mine->params[0].second, map->at(i32));
    EXPECT_EQ(mine->return_type, map->at(i32));
    EXPECT_TRUE(type_check(*mine, target).ok());
}
