// A record or enumeration defined as the type of a typedef or alias declaration: found by looking
// ahead over the head, then read by the record and enumeration parsers.
#include <string_view>

#include "kx/KXParser_.h"

namespace vx {

namespace {

enum class KeyWord { None, Struct, Class, Union, Enum };

KeyWord keyWord(std::string_view word) {
    if (word == "struct") return KeyWord::Struct;
    if (word == "class") return KeyWord::Class;
    if (word == "union") return KeyWord::Union;
    if (word == "enum") return KeyWord::Enum;
    return KeyWord::None;
}

} // namespace

template <KXParser_::Mode M>
bool KXParser_::recordTypeDefinition(cvar::cfunc& definition, FlagSet& flags, uint64_t indent) {
    skipBlanks_();
    const uint64_t restart = pos_;
    const uint32_t restartLine = uint32_t(line_);
    const FlagSet saved = flags;
    const auto noDefinition = [&] {
        seek(restart);
        line_ = restartLine;
        flags = saved;
        return false;
    };

    recordTypeQualifiers(flags);
    const uint64_t wordEnd = identifierEnd(pos_);
    const KeyWord key = keyWord(std::string_view(text_ + pos_, wordEnd - pos_));
    if (key == KeyWord::None) return noDefinition();
    tokenTo(keywordToken, wordEnd);
    const uint64_t handOver = pos_;
    skipBlanks_();
    if (key == KeyWord::Enum && (functionKeyword("class") || functionKeyword("struct"))) skipBlanks_();
    FlagSet scratch;
    recordAttributes(scratch);
    if (nameStartAt(pos_)) {
        typeId<false>(false, true, false);
        skipBlanks_();
    }
    // A `{` on a later line opens the body too (Allman layout), as the record and enumeration
    // parsers read it: past blank lines for records, past comments as well for enumerations.
    const uint64_t brace = key == KeyWord::Enum ? pastSpaceAndComments(pos_) : pastSpace(pos_);
    const bool starts = !atEnd() && (peek() == ':' || peek() == '{' || wordAt_(pos_, "final") ||
                                     (brace < size_ && at(brace) == '{'));
    if (!starts) return noDefinition();

    seek(handOver);
    line_ = restartLine;
    cvar templateHeads, requiresClause;
    FlagSet own;
    switch (key) {
    case KeyWord::Struct:
        definition = structDecl<StructKey>(indent, indent, indent, templateHeads, requiresClause, own);
        break;
    case KeyWord::Class:
        definition = structDecl<ClassKey>(indent, indent, indent, templateHeads, requiresClause, own);
        break;
    case KeyWord::Union:
        definition = unionDef(indent, indent, indent, templateHeads, requiresClause, own);
        break;
    default: definition = enumDef<M, false>(indent, own, false); break;
    }
    return true;
}

#define VX_RECORD_TYPE_MODE(M)                                                                               \
    template bool KXParser_::recordTypeDefinition<KXParser_::M>(cvar::cfunc&, FlagSet&, uint64_t);
VX_KX_EVERY_MODE(VX_RECORD_TYPE_MODE)
#undef VX_RECORD_TYPE_MODE

} // namespace vx
