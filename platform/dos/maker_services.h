// What the DOS maker's entry (maker_main.cpp) tells its services
// (maker_services.cpp) about the run.
#ifndef KORVANEL_PLATFORM_DOS_MAKER_SERVICES_H
#define KORVANEL_PLATFORM_DOS_MAKER_SERVICES_H

namespace korvanel::dos {

// The names by which the maker's run opens files: its own executable's path
// and the IPS file's, as the run receives them. Either may be null. The texts
// must stay in place for the whole run.
void remember_input_names(const char* own_path, const char* ips_path);

}  // namespace korvanel::dos

#endif  // KORVANEL_PLATFORM_DOS_MAKER_SERVICES_H
