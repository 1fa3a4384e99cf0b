// Checks an operator's shop server against what the client's purchase flow
// and recovery rely on. The client's own three shop calls (their address,
// form fields, common field and headers) are sent to the server with the
// given sessions; purchases are signed as the store signs them. Each
// contract is one named check that passes, fails or could not be judged,
// with the reason; every call is listed with its time.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace app::shopcheck {

struct CheckOptions {
    std::string shopApiHost;           // https://host[:port]
    std::filesystem::path caFile;      // PEM of the authorities to trust; empty: the system's
    std::string session;               // a session key the operator's pages handed out
    std::string secondSession;         // another player's; empty: those checks are not judged
    std::filesystem::path signingKey;  // the store's private key (PEM)
    std::string packageName;           // the app's package id in the signed purchases
    std::string productId;             // empty: the first product that data answers
    double timeout = 10.0;             // what the client waits for an answer, in seconds
    // How long a call is waited for in all: past the timeout, so that a slow
    // answer is still read and judged by the other checks.
    double patience = 30.0;
    // Told one line as each check starts and as it is judged (for a
    // terminal: a slow server otherwise keeps the run silent for minutes).
    std::function<void(const std::string& line)> progress;
};

// How many calls a run makes when every call is answered (with or without
// the second player's session): the worst case of a slow server is this
// many times the patience.
std::size_t plannedCalls(bool secondPlayer);

enum class Verdict { Pass, Fail, Skip };

struct Check {
    std::string name;
    std::string title;
    Verdict verdict = Verdict::Skip;
    std::string why;
};

struct Call {
    std::string name;     // check_buy, buy, data
    std::string purpose;  // what the checker sent it for
    std::string status;   // the client's status word: OK, FAILED, TIMEOUT ("" when given up)
    long http_status = 0;
    double seconds = 0;
    std::string error_code;  // the answer's "error_code" as JSON text, empty when none
    std::string error;       // the transfer's error text
};

struct CheckReport {
    std::string shopApiHost;
    double timeout = 10.0;
    std::vector<Check> checks;
    std::vector<Call> calls;
    // What the results point at as a whole, when they point at one cause
    // (every buy refused with the same code); empty otherwise.
    std::string note;
    bool allPassed() const;
};

CheckReport runChecks(const CheckOptions& options);

std::string_view verdictName(Verdict v);
// The report as a table for a terminal.
void writeTable(const CheckReport& report, std::ostream& out);
// The report as one JSON object: {"shop_api_host", "passed", "timeout_s",
// "checks":[{"name","title","result","why"}], "calls":[{"call","purpose",
// "status","http_status","ms","error_code","error"}], "note"}.
std::string toJson(const CheckReport& report);

}  // namespace app::shopcheck
