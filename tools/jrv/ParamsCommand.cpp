// `jrv params`: the parameter layout as the host sees it, read from a live processor so the
// listing is exactly what a host gets (ranges, defaults and skews from the real objects).
#include "Commands.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"

#include <juce_events/juce_events.h>
#include <iostream>

namespace jrv::cli
{
namespace
{
// Gives the lower-case word used for a parameter kind in both the table and the JSON listing.
const char* kindName (ParamKind k)
{
    switch (k)
    {
        case ParamKind::Bool: return "bool";
        case ParamKind::Float: return "float";
        case ParamKind::Choice: return "choice";
        case ParamKind::Int: return "int";
    }
    // Reached only for a value outside the four kinds, which then prints as an empty kind.
    return "";
}

// Shortest text that reads back as the same float, so 0.64 prints as 0.64, not 0.639999986.
juce::String num (float v)
{
    // Tries fixed decimal places from 1 to 9 and keeps the first text that parses back to the
    // identical float. For example, 0.64f fails at one place ("0.6") and matches at two ("0.64").
    for (int digits = 1; digits <= 9; ++digits)
    {
        auto s = juce::String (v, digits, false);
        if (s.getFloatValue() == v)
        {
            // Trailing zeros and then a bare point are dropped. For example, 1.0f gives "1.0",
            // then "1.", then "1". For 10.0f, "10.0" stops trimming at the point, so it keeps its
            // own zero and gives "10".
            if (s.contains ("."))
                s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
            // A negative zero rounds to "-0.0" and trims to "-0", so it is shown as plain "0".
            return s == "-0" ? juce::String ("0") : s;
        }
    }
    // Reached when nine places still do not reproduce the value, for example very small
    // magnitudes; JUCE's default float text is used then.
    return juce::String (v);
}

// Quotes and escapes through JUCE's JSON writer, so names with quotes or backslashes stay valid
// JSON.
juce::String jsonString (const juce::String& s)
{
    return juce::JSON::toString (juce::var (s));
}
} // namespace

// `--json` is the only accepted word. Anything else is a usage error with exit code 2, before any
// processor is built.
int runParams (const juce::StringArray& args)
{
    bool json = false;
    for (const auto& a : args)
    {
        if (a == "--json")
            json = true;
        else
            return usageError ("params: unknown argument '" + a + "'");
    }

    // The JUCE runtime must be up before the processor is constructed, and it lives until the
    // function returns.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto specs = allParamSpecsInHostOrder();
    JrvProcessor processor;
    const auto& params = processor.getParameters();

    // Specs and host parameters are paired by index below, so a count mismatch would misattribute
    // every row after it; the command refuses with exit code 1 instead.
    if ((int) specs.size() != params.size())
    {
        std::cerr << "jrv: the layout and the processor disagree on the parameter count" << std::endl;
        return 1;
    }

    if (json)
        std::cout << "[\n";

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& s = specs[(size_t) i];
        // Ranges, defaults and labels come from the live parameter object; only the kind, the
        // choice names and the centre come from the spec.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        const auto& range = p->getNormalisableRange();
        const bool isFloat = s.kind == ParamKind::Float;
        // The default is stored normalised to 0 ... 1 and is mapped back into the parameter's own
        // units for display.
        const float def = p->convertFrom0to1 (p->getDefaultValue());
        // Choices are reported as indexes, so a choice with three items shows min 0 and max 2.
        const float lo = s.kind == ParamKind::Choice ? 0.0f : range.start;
        const float hi = s.kind == ParamKind::Choice ? (float) s.items.size() - 1.0f : range.end;

        juce::StringArray items;
        for (auto* t : s.items)
            items.add (t);

        if (json)
        {
            juce::StringArray quoted;
            for (auto& t : items)
                quoted.add (jsonString (t));

            // One JSON object per line, with a comma after each except the last, so the whole
            // output is a single array. `centre` is null unless the kind is float and the spec has
            // a centre.
            std::cout << "  {\"index\":" << i
                      << ",\"id\":" << jsonString (p->getParameterID())
                      << ",\"name\":" << jsonString (p->getName (1024))
                      << ",\"kind\":\"" << kindName (s.kind) << "\""
                      << ",\"min\":" << num (lo) << ",\"max\":" << num (hi)
                      << ",\"default\":" << num (def)
                      << ",\"centre\":" << (isFloat && s.centre ? num (*s.centre) : juce::String ("null"))
                      << ",\"unit\":" << jsonString (p->getLabel())
                      << ",\"choices\":" << (s.kind == ParamKind::Choice ? "[" + quoted.joinIntoString (",") + "]" : juce::String ("null"))
                      << "}" << (i + 1 < params.size() ? "," : "") << "\n";
        }
        else
        {
            // A choice shows its item names joined by " | " in place of a numeric range.
            const auto rangeText = s.kind == ParamKind::Choice ? items.joinIntoString (" | ")
                                                               : num (lo) + " .. " + num (hi);
            // The tab-separated columns are index, id, name, kind, range, default, centre and
            // unit; "-" stands for no centre or no unit.
            std::cout << i << "\t" << p->getParameterID() << "\t" << p->getName (1024) << "\t"
                      << kindName (s.kind) << "\t" << rangeText << "\t" << num (def) << "\t"
                      << (isFloat && s.centre ? num (*s.centre) : juce::String ("-")) << "\t"
                      << (p->getLabel().isEmpty() ? juce::String ("-") : p->getLabel()) << "\n";
        }
    }

    if (json)
        std::cout << "]\n";
    // Flushes so the listing is complete on stdout before the exit code is returned.
    std::cout.flush();
    return 0;
}

} // namespace jrv::cli
