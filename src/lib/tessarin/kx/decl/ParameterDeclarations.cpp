// Parameter declarations: one entry of a parameter list (attributes, an explicit object parameter, the
// type, a pack, a constrained placeholder or a declarator, a default value), and the catch parameter,
// which reads the same without placeholders and defaults.
#include <iterator>

#include "kx/KXParser_.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

// What the parameter reader does differently in each scope kind.
struct ParameterMode {
    KXParser_::Mode mode;
    // The type and the placeholder are read by the gpu expression parser; default values never are.
    bool gpuTypes;
};

namespace parameterModes {
using K = KXParser_;
constexpr bool yes = true, no = false;
// clang-format off
//  mode               gpu types
inline constexpr ParameterMode rows[] = {
    {K::NamespaceScope, no},
    {K::HostStruct,     no},
    {K::GpuStruct,      yes},
    {K::HybridStruct,   no},
    {K::HostClass,      no},
    {K::GpuClass,       yes},
    {K::HybridClass,    no},
    {K::HostFunction,   no},
    {K::GpuFunction,    yes},
    {K::HostBlock,      no},
    {K::GpuBlock,       yes},
    {K::HostSwitch,     no},
    {K::GpuSwitch,      yes},
};
// clang-format on
} // namespace parameterModes
using parameterModes::rows;

constexpr bool parameterRowsAgree() {
    for (unsigned m = 0; m < std::size(rows); ++m)
        if (rows[m].mode != m || rows[m].gpuTypes != (m == 2 || m == 5 || m == 8 || m == 10 || m == 12))
            return false;
    return true;
}
static_assert(parameterRowsAgree(), "one row per scope kind; gpu types in the gpu kinds only");

using detail::writePosition;

// The modifier text of a `Type` node when it ends with a pack ellipsis, which the expression parser
// may have taken into the modifiers.
cvar* packModifiers(cvar& type) {
    cvar& t = type.deref();
    if (!t.isFunc("Type", 3)) return nullptr;
    cvar& text = t.f_->args[2].deref();
    return text.isString() && text.s_->ends_with("...") ? &text : nullptr;
}

} // namespace

void KXParser_::parameterPack(cvar& type) {
    if (accept(operatorToken, "...")) {
        type = cvar(cvar::cfunc("Expand", std::move(type)));
        skip();
    } else if (cvar* modifiers = packModifiers(type)) {
        modifiers->s_->resize(modifiers->s_->size() - 3);
        type.deref().asFunction().rehash();
        type = cvar(cvar::cfunc("Expand", std::move(type)));
    }
}

template <bool Gpu, bool Defaults>
cvar::cfunc KXParser_::autoParameter(cvar&& constraint, cstr& name, cvar& collector) {
    cvar declared =
        declarator(typeId<Gpu>(true, true, false), name, true, true, nullptr, &collector, nullptr);
    constrainPlaceholder(constraint, declared);
    cvar& d = declared.deref();
    if (d.isFunc("Type", 3) && d.f_->args[0].isSym("auto")) {
        d.f_->name = "AutoType";
        d.f_->rehash();
    }
    cvar nameValue = name.empty() ? cvar() : cvar(cvar::csym(name));
    skip();
    cvar::cfunc node =
        cvar::cfunc("AutoVar", std::move(nameValue), std::move(constraint), std::move(declared));
    if (Defaults && accept('=')) {
        node.name = "AutoVarSet";
        node.push(expr<false>(false, false, false, false, false, false, false));
        node.rehash();
    }
    return node;
}

template <KXParser_::Mode M, bool Placeholders, bool Full, bool Defaults> cvar::cfunc KXParser_::varDef() {
    return parameter_<M, Placeholders, Full, Defaults>(false);
}

template <KXParser_::Mode M, bool Placeholders, bool Full, bool Defaults>
cvar::cfunc KXParser_::parameter_(bool objectParameter) {
    static_assert(M < std::size(rows), "parameter readers exist for the scope kinds of the table");
    static_assert(Full, "every parameter reader reads the whole syntax");
    constexpr bool gpu = rows[M].gpuTypes;
    const uint64_t line = line_;
    cvar::vector_t attributes;
    bool attributed = false;
    skip();
    if (peek() == '[' && at(pos_ + 1) == '[') {
        attributes = attributeSeq();
        attributed = true;
    }
    cvar collector = cvar::none();
    skip();

    const auto stamp = [&](cvar::cfunc& node) {
        if (!lineComments) writePosition(node.args[0], fileId, line);
    };
    const auto finish = [&](cvar::cfunc&& node) -> cvar::cfunc {
        if (!collector.isNone()) {
            attributed = true;
            for (const cvar& a : collector.asVector())
                attributes.push_back(a);
        }
        if (!attributed) return std::move(node);
        return std::move(attributeDeclaration(cvar(std::move(node)), std::move(attributes)).asFunction());
    };

    if (acceptKeyword(keywordToken, "this")) {
        // One `this` per parameter: the declaration after it may not start with another.
        if (objectParameter) error("duplicate this");
        cvar::cfunc node("ThisParam", cvar(parameter_<M, Placeholders, Full, Defaults>(true)));
        stamp(node);
        return finish(std::move(node));
    }

    cvar type = Placeholders ? expr<gpu>(true, false, false, true, false, false, false)
                             : typeId<gpu>(true, true, false);
    skip();
    parameterPack(type);

    if (peek() == ',' || peek() == ')') {
        cvar::cfunc node("Var", std::move(type));
        stamp(node);
        return finish(std::move(node));
    }

    cstr name;
    if constexpr (Placeholders) {
        if (wordAt_(pos_, "auto")) {
            cvar::cfunc node = autoParameter<gpu, Defaults>(std::move(type), name, collector);
            stamp(node);
            return finish(std::move(node));
        }
    }

    type = declarator(std::move(type), name, true, true, nullptr, &collector, nullptr);
    skip();
    if (peek() == '[' && at(pos_ + 1) == '[') {
        for (cvar& a : attributeSeq())
            attributes.push_back(std::move(a));
        attributed = true;
    }
    cvar value;
    bool defaulted = false;
    if constexpr (Defaults) {
        skip();
        defaulted = accept('=');
        if (defaulted) value = expr<false>(false, false, false, false, false, false, false);
    }
    cvar::cfunc node = defaulted ? cvar::cfunc("VarSet", cvar::csym(name), std::move(type), std::move(value))
                       : name.empty() ? cvar::cfunc("Var", std::move(type))
                                      : cvar::cfunc("Var", cvar::csym(name), std::move(type));
    stamp(node);
    return finish(std::move(node));
}

// Every list of Modes 0 to 12 reads its parameters with the full instance; a catch parameter with the
// one without placeholders and defaults.
#define VX_PARAMETER_MODE(M)                                                                                 \
    template cvar::cfunc KXParser_::varDef<KXParser_::M, true, true, true>();                                \
    template cvar::cfunc KXParser_::varDef<KXParser_::M, false, true, false>();
VX_KX_EVERY_MODE(VX_PARAMETER_MODE)
#undef VX_PARAMETER_MODE

} // namespace vx
