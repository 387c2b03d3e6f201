#ifndef BUILDSETTINGS_H
#define BUILDSETTINGS_H

#include <QString>

// The two settings compiled into the program (see the README's build settings). Each build
// variant generates one small unit that defines them, so that everything else is compiled
// once for all variants.
namespace BuildSettings {

// The service's base URL, https://host without a trailing slash; empty when not configured.
QString baseUrl();
// The client secret sent with registration; empty when not configured.
QString secret();

} // namespace BuildSettings

#endif // BUILDSETTINGS_H
