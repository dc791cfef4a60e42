/*
 * Pins down the exact JSON that export results and progress are written as, how job text is read
 * back, and how progress events reach an application handle. Job tests feed literal text to
 * read_export_job and compare either the parsed fields or the full error string, so a change in
 * wording or key order fails here. The threaded test sends events through a Recorder, whose mutex
 * guards the shared list, and reads that list only after the workers have joined.
 */
#include "export/records.h"
#include "export/state.h"

#include "recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using namespace export_;

TEST(ExportRecords, ResultJsonKeyOrderNullsAndFloats) {
  PartResult r;
  r.id = "p1";
  // NaN has no JSON form, so the expected text shows cutStart as null, while the whole number in
  // cut_end keeps its fraction as 4.0. Fields left unset here pin the defaults: ok is false and
  // output is null.
  r.cut_start = std::nan("");
  r.cut_end = 4.0;
  r.start_tc = "01:00:00:00";
  r.checks.push_back(StreamCheck{1, "Audio", 10, 2048, true, true, std::nullopt});
  r.readable = false;
  r.bytes = 12345;
  EXPECT_EQ(json::dump(to_json(r)),
            R"({"id":"p1","ok":false,"output":null,"cutStart":null,"cutEnd":4.0,"startTc":"01:00:00:00",)"
            R"("endTc":null,"timecodeFixed":false,"cameraData":false,"timecodeChecked":false,)"
            R"("checks":[{"index":1,"kind":"Audio","packets":10,"bytes":2048,"identical":true,"ok":true,"note":null}],)"
            R"("readable":false,"problem":null,"bytes":12345,"error":null,"deleted":false})");
  EXPECT_EQ(json::dump(to_json(Progress{"p1", "copy", 0.5})), R"({"id":"p1","phase":"copy","fraction":0.5})");
}

TEST(ExportRecords, JobReadsInObjectAndArrayFormsAlike) {
  const char* object_form =
      R"({"parts":[{"id":"a","source":"/c/x.mov","inPoint":1,"outPoint":2.5,"name":"","extra":[1,{"k":2}]}],)"
      R"("outDir":"/out","handles":0,"unknown":null})";
  // Array form is positional: parts, outDir, handles, and within a part id, source, inPoint,
  // outPoint, name. The object form also carries `extra` and `unknown`, which must be skipped, and
  // both forms give integers where doubles are stored.
  const char* array_form = R"([[["a","/c/x.mov",1,2.5,""]],"/out",0])";
  for (const char* text : {object_form, array_form}) {
    SCOPED_TRACE(text);
    auto job = read_export_job(text);
    ASSERT_TRUE(job) << job.error();
    ASSERT_EQ(job->parts.size(), 1u);
    EXPECT_EQ(job->parts[0].id, "a");
    EXPECT_EQ(job->parts[0].source, "/c/x.mov");
    EXPECT_EQ(job->parts[0].in_point, 1.0);
    EXPECT_EQ(job->parts[0].out_point, 2.5);
    EXPECT_EQ(job->out_dir, "/out");
    EXPECT_EQ(job->handles, 0.0);
  }
  // Reading from an already parsed value must agree with reading text. The array form has no
  // unknown keys, so equal dumps also show that they were dropped from the object form.
  auto parsed = export_job_from_value(json::Value::parse(object_form));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(json::dump(to_json(*parsed)), json::dump(to_json(*read_export_job(array_form))));
}

TEST(ExportRecords, JobComplaints) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A short array reports its length against the full element count, a long one the total
  // received: seven values for a part give `invalid length 7`. With several fields absent, the
  // first is named, so `{"outDir":"/o"}` complains of `parts`, not `handles`.
  const Case cases[] = {
      {R"([[],"/o"])", "invalid length 2, expected struct ExportJob with 3 elements"},
      {R"([[],"/o",0,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"parts":[["a","s",0,1]],"outDir":"/o","handles":0})",
       "invalid length 4, expected struct PartJob with 5 elements"},
      {R"({"parts":[["a","s",0,1,"",2,3]],"outDir":"/o","handles":0})",
       "invalid length 7, expected fewer elements in array"},
      {R"({"parts":[{"id":"a","source":"s","inPoint":0,"outPoint":1}],"outDir":"/o","handles":0})",
       "missing field `name`"},
      {R"({"outDir":"/o"})", "missing field `parts`"},
      {R"({"parts":[],"handles":0})", "missing field `outDir`"},
      {R"({"parts":[],"outDir":"/o","outDir":"/p","handles":0})", "duplicate field `outDir`"},
      {R"({"parts":[{"id":"a","id":"b","source":"s","inPoint":0,"outPoint":1,"name":""}],"outDir":"/o","handles":0})",
       "duplicate field `id`"},
      {R"("job")", R"(invalid type: string "job", expected struct ExportJob)"},
      {R"(null)", "invalid type: null, expected struct ExportJob"},
      {R"({"parts":{},"outDir":"/o","handles":0})", "invalid type: map, expected a sequence"},
      {R"({"parts":[7],"outDir":"/o","handles":0})", "invalid type: integer `7`, expected struct PartJob"},
      {R"({"parts":[],"outDir":5,"handles":0})", "invalid type: integer `5`, expected a string"},
      {R"({"parts":[],"outDir":"/o","handles":"2"})", R"(invalid type: string "2", expected f64)"},
      {R"({"parts":[],"outDir":"/o","handles":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"parts":[],"outDir":["/o"],"handles":0})", "invalid type: sequence, expected a string"},
      {R"({"parts":[],"outDir":1.5,"handles":0})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"parts":[],"outDir":-2,"handles":0})", "invalid type: integer `-2`, expected a string"},
      {R"({"parts":[],"outDir":"a\"b","handles":0,"handles":1})", "duplicate field `handles`"},
      // The first complaint in document order wins, as the reader meets it.
      {R"({"outDir":3,"outDir":"/o"})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_export_job(c.text);
    // ASSERT leaves the whole test, so a case that parses by mistake also skips the rest of the
    // table.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(ExportRecords, MalformedOrHostileTextIsRefusedWithoutHarm) {
  // In turn: a truncated object, a byte that is never valid UTF-8, nesting deep enough to exhaust
  // the stack of a parser recursing without limit, and text after a complete value.
  for (std::string text : {std::string("{\"parts\":"), std::string("\xff"), std::string(100000, '['),
                           std::string("{\"a\":1} trailing")}) {
    auto got = read_export_job(text);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("the job is not valid JSON: ")) << got.error();
  }
}

TEST(ExportEmit, EventsFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  testing_export::Recorder rec;
  // The handle's callback captures a pointer to rec, so rec must outlive every emit made through
  // it.
  auto handle = rec.handle();
  constexpr int threads = 4, per_thread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) emit(handle, std::to_string(t), "copy", i / double(per_thread));
    });
  // Joining first means all 800 events are in before the count is checked.
  for (auto& w : workers) w.join();
  auto events = rec.taken();
  ASSERT_EQ(events.size(), size_t(threads * per_thread));
  // Each thread sends 0, 0.005, up to 0.995, so starting at -1 lets the first 0 pass the strict
  // comparison. Threads may interleave freely; only a repeat or reordering within one id fails.
  std::vector<double> last(threads, -1);
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "export-progress");
    int t = std::stoi(e.payload["id"].get<std::string>());
    double f = e.payload["fraction"].get<double>();
    EXPECT_GT(f, last[t]);
    last[t] = f;
  }
  // A handle without a sender, and one whose sender throws, are both ignored.
  emit(app::Handle{}, "x", "done", 1);
  // There is nothing to assert: an exception escaping emit would itself fail the test.
  emit(app::Handle{[](std::string_view, const json::Value&) { throw std::runtime_error("gone"); }}, "x", "done", 1);
}

}  // namespace
