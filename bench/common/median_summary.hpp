// median_summary.hpp: a console reporter that also keeps each benchmark's
// median (or its single run) in nanoseconds, so a suite can print ratios of
// a peer or baseline to our code measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace krv::bench {

class MedianSummary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            std::string name = run.run_name.function_name;
            if (median || (run.run_type == Run::RT_Iteration && !ns_.count(name + "#median")))
                ns_[median ? name + "#median" : name] =
                    run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The benchmark's median in ns, its single run when not repeated, NaN when it did not run.
    double get(const std::string& name) const {
        auto m = ns_.find(name + "#median");
        if (m != ns_.end()) return m->second;
        auto r = ns_.find(name);
        return r == ns_.end() ? NAN : r->second;
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace krv::bench
