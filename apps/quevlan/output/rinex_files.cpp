/*
 * Finds or creates the output file of a period and reads back the headers of existing ones.
 * OpenPeriodFile goes through the candidate names, creating a file where the name is free and
 * otherwise asking the caller's can_continue whether the existing one may be extended. ParseHeader
 * splits header text into records, and RecordsWith turns chosen ones into a string that can be
 * compared. WriteNewHeader starts a new file and takes it away again if that fails.
 */
#include "output/rinex_files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace output {

namespace {

bool TryContinue(const std::string& directory, const std::string& name, const Continuable& can_continue,
                 OutputFile& file) {
    // Checked in a local object, so a refused candidate is closed on return and the caller's file
    // is replaced only on success.
    OutputFile existing;
    if (!existing.OpenExisting(directory, name)) return false;
    if (!can_continue(existing) || existing.failed()) return false;
    file = std::move(existing);
    return true;
}

}  // namespace

bool WriteNewHeader(OutputFile& file, const std::string& header, std::vector<std::string>& failed_files,
                    std::string& error) {
    if (file.Write(header)) return true;
    // Close keeps the folder open and the path and first error in place, so the file can still be
    // removed and reported.
    file.Close();
    file.Remove();
    failed_files.push_back(file.Path());
    error = file.error();
    return false;
}

std::vector<std::string> NamesLike(const std::string& directory, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory.empty() ? "." : directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // The length test keeps prefix and suffix from overlapping: "AB" and "BC" do not match
        // "ABC".
        if (n.size() >= prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(n);
    }
    // Directory order is unspecified; sorting makes the result repeatable. A folder that cannot be
    // read gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

bool OpenPeriodFile(const std::string& directory, const std::vector<std::string>& names,
                    const std::function<std::vector<std::string>(const std::string&)>& variants,
                    const Continuable& can_continue, OutputFile& file, bool& continued, std::string& error) {
    continued = false;
    for (const std::string& name : names) {
        // A file of this period under another sampling code is the same
        // file: continued, or the name is taken.
        bool taken = false;
        if (variants)
            for (const std::string& other : variants(name)) {
                if (other == name) continue;
                taken = true;
                if (TryContinue(directory, other, can_continue, file)) {
                    continued = true;
                    return true;
                }
            }
        if (taken) continue;
        // Creating comes first and EEXIST decides, so there is no gap between a check and the
        // creation in which another process could take the name.
        if (file.Create(directory, name)) return true;
        if (file.error_number() != EEXIST) {
            error = file.error();
            return false;
        }
        if (TryContinue(directory, name, can_continue, file)) {
            continued = true;
            return true;
        }
    }
    // Only when both standard names hold other data: a name off the
    // standard, but nothing overwritten.
    const std::filesystem::path first(names.empty() ? std::string("output.rnx") : names.front());
    for (int n = 1; n < 1000; ++n) {
        // "a.rnx" becomes "a~1.rnx", then "a~2.rnx", up to 999. Files at these names are not
        // continued, only passed over.
        const std::string name = first.stem().string() + "~" + std::to_string(n) + first.extension().string();
        if (file.Create(directory, name)) return true;
        if (file.error_number() != EEXIST) break;
    }
    error = file.error().empty() ? "no free name for " + JoinPath(directory, first.string()) : file.error();
    return false;
}

bool ParseHeader(const std::string& text, std::vector<HeaderRecord>& records, std::size_t& end) {
    records.clear();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return false;
        const std::string line = text.substr(at, nl - at);
        // The first 60 characters are the content and the rest is the label, so a 72-character
        // line has a 12-character label before trailing spaces go. A shorter line gets an empty
        // label.
        HeaderRecord r{at, line.substr(0, std::min<std::size_t>(60, line.size())),
                       line.size() > 60 ? line.substr(60) : std::string()};
        while (!r.label.empty() && r.label.back() == ' ') r.label.pop_back();
        at = nl + 1;
        const bool last = r.label == "END OF HEADER";
        records.push_back(std::move(r));
        if (last) {
            // Offset of the first byte after the header's last newline, where the data begins.
            end = at;
            return true;
        }
    }
    return false;
}

std::string RecordsWith(const std::vector<HeaderRecord>& records, const std::vector<std::string>& labels) {
    std::string out;
    // Output follows the order of the records, not of labels, and content keeps its padding, so
    // two results are equal only if the chosen records match exactly and in sequence.
    for (const HeaderRecord& r : records)
        if (std::find(labels.begin(), labels.end(), r.label) != labels.end()) out += r.label + "|" + r.content + "\n";
    return out;
}

}  // namespace output
