// TEMP stub
#include "sync/failure_advice.h"
namespace bsync {
FailureAdvice AdviseOn(const RunResult& r) { return {r.message, "try again"}; }
std::string AdviceText(const FailureAdvice& a) { return a.cause + " \u2014 " + a.nextStep; }
}
