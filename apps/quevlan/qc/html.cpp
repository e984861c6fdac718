// The HTML report.
#include "qc/qc.h"

namespace quevlan::qc {

std::string HtmlReport(const Report& r) {
    return "<!DOCTYPE html><html><body><pre>" + TextSummary(r) + "</pre></body></html>\n";
}

}  // namespace quevlan::qc
