// Libraries that the trust rule's test loads, told apart by the name they answer. The one built
// with TRUST_FIXTURE_DEPENDENCY answers through the library it finds beside itself.

#include <string>

#define TRUST_FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef TRUST_FIXTURE_IS_DEPENDENCY
TRUST_FIXTURE_EXPORT const char* trustDependencyName()
{
    return "dependency";
}
#endif

#ifdef TRUST_FIXTURE_DEPENDENCY
TRUST_FIXTURE_EXPORT const char* trustDependencyName();
#endif

TRUST_FIXTURE_EXPORT const char* trustFixtureName()
{
#ifdef TRUST_FIXTURE_DEPENDENCY
    static const std::string name = std::string("main, beside ") + trustDependencyName();
    return name.c_str();
#else
    return TRUST_FIXTURE_NAME;
#endif
}
