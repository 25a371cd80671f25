/*
 * Writes the report, its analysis and the crafted pairs into one JsonWriter in a single pass, so
 * the order of the statements is the order of the keys. Nothing is measured here: the frame lists
 * come from the values and labels through the shared helpers, and the words from the same name
 * functions the text report uses. Where the analysis has no phase, cadence, field order or
 * suggestion, the key is still written, with null.
 */
#include "host/answers/report_json.h"

#include "host/answers/json.h"
#include "host/answers/report_text.h"

std::string report_json(const Report &report, const Analysis &a,
                        const std::vector<Reference> &references) {
    JsonWriter j;
    j.begin_object();
    j.key("clip").begin_object();
    j.key("name").value(report.clip);
    j.key("width").value(report.width).key("height").value(report.height);
    j.key("frames").value(int(report.values.size()));
    j.end_object();
    j.key("settings").begin_object();
    j.key("threshold").value(report.threshold).key("gain").value(report.gain);
    j.key("send_events").value(report.send_events);
    j.key("suggested").value(report.suggested);
    j.end_object();
    j.key("values").begin_array();
    // One entry for each frame from 0 on, so the position in the array is the frame number.
    for (const std::optional<int> &v : report.values) j.value(v);
    j.end_array();
    // The frames whose own fields show two moments, as the verdict decides;
    // null without a verdict.
    const std::vector<int> combed = frames_labelled(a.combed);
    // Null and an empty array differ for a reader: null says the verdict is undecided, [] says it
    // was reached and no frame is combed.
    const bool decided = a.verdict.kind != VerdictKind::undecided;
    j.key("combed");
    if (decided) {
        j.begin_array();
        for (int n : combed) j.value(n);
        j.end_array();
    } else {
        j.null();
    }
    j.key("combed_ranges");
    if (decided) {
        j.begin_array();
        // Both ends belong to the range: frames 50, 51 and 120 become [50,51] and [120,120].
        for (const FrameRange &r : ranges_of(combed)) j.begin_array().value(r.first).value(r.last).end_array();
        j.end_array();
    } else {
        j.null();
    }
    // The frames whose value, against their predecessor, is over the threshold: where a scan stops.
    const std::vector<int> over = frames_over(report.values, report.threshold);
    j.key("over").begin_array();
    for (int n : over) j.value(n);
    j.end_array();
    j.key("over_ranges").begin_array();
    for (const FrameRange &r : ranges_of(over)) j.begin_array().value(r.first).value(r.last).end_array();
    j.end_array();
    const std::vector<int> stops = scan_stops(report);
    const bool end = last_stop_is_end(report, stops);
    j.key("stops").begin_array();
    // Only the last entry can have end true. With 60 frames and just 2, 3 and 4 over the
    // threshold, the stops are 2, 3, 4 and 59, and 59 alone is marked.
    for (size_t i = 0; i < stops.size(); ++i)
        j.begin_object()
            .key("frame").value(stops[i])
            .key("value").value(report.values[size_t(stops[i])])
            .key("end").value(end && i + 1 == stops.size())
            .end_object();
    j.end_array();
    j.key("verdict").begin_object();
    j.key("kind").value(verdict_name(a.verdict.kind)).key("answer").value(answer_text(a));
    j.key("why").value(why_text(a));
    j.key("groups").value(groups_name(a.groups));
    j.key("sections").begin_array();
    for (const Section &s : a.verdict.sections) {
        j.begin_object().key("first").value(s.first).key("last").value(s.last).key("kind").value(kind_name(s.kind));
        j.key("phase");
        // Phase 0 is a real phase; a negative one stands for none.
        if (s.phase >= 0) j.value(s.phase);
        else j.null();
        j.key("cadence");
        // The kind is tested here because cadence_name returns an empty string for Cadence::none,
        // where other sections should read null.
        if (s.kind == Kind::pulldown) j.value(cadence_name(s.cadence));
        else j.null();
        j.key("field_order");
        if (s.order == FieldOrder::top_first) j.value("tff");
        else if (s.order == FieldOrder::bottom_first) j.value("bff");
        else j.null();
        j.end_object();
    }
    j.end_array();
    // The verdict's label of each frame: true where it pairs unevenly; null without one.
    j.key("labels").begin_array();
    for (const std::optional<bool> &u : a.uneven) {
        // This tests whether the frame has a label at all; the label itself, which may be false,
        // is *u.
        if (u) j.value(*u);
        else j.null();
    }
    j.end_array();
    j.key("unlike").begin_array();
    for (int n : a.unlike) j.value(n);
    j.end_array();
    j.key("repeated_fields").begin_object();
    j.key("neither").value(a.repeated.neither).key("top").value(a.repeated.top).key("bottom").value(a.repeated.bottom);
    j.end_object();
    j.end_object();
    const Suggestion &s = a.suggested;
    j.key("suggested").begin_object();
    // Without a suggestion thin is written as false, whatever the field holds.
    j.key("found").value(s.found).key("thin").value(s.found && s.thin);
    if (s.found) {
        j.key("gain").value(s.gain).key("threshold").value(s.threshold);
        j.key("low");
        if (s.has_low) j.begin_array().value(s.low.min).value(s.low.max).end_array();
        else j.null();
        j.key("high");
        if (s.has_high) j.begin_array().value(s.high.min).value(s.high.max).end_array();
        else j.null();
        j.key("wrong_stops").value(s.wrong_stops).key("missed").value(s.missed);
    } else {
        // The same keys as in the branch above. A key added to one must be added to the other, or
        // its presence would depend on the clip.
        j.key("gain").null().key("threshold").null().key("low").null().key("high").null();
        j.key("wrong_stops").null().key("missed").null();
    }
    j.end_object();
    // The crafted pairs behind the verdict, luma only, at gain 12.
    j.key("references").begin_array();
    for (const Reference &r : references)
        j.begin_object()
            .key("frame").value(r.frame)
            .key("pair").value(r.pair)
            .key("crafted").value(r.crafted)
            .key("top_first").value(r.top_first)
            .key("bottom_first").value(r.bottom_first)
            .end_object();
    j.end_array();
    j.end_object();
    return j.text() + "\n";
}
