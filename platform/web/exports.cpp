// What every program module gives the page besides its run.
#include "platform/web/exports.h"

#include "platform/web/heap.h"
#include "platform/web/stored_files.h"

uint8_t* korvanel_reserve(uint32_t size) { return korvanel::web::heap::reserve(size); }

const uint8_t* korvanel_result_data() { return korvanel::web::result_data(); }

uint32_t korvanel_result_size() { return korvanel::web::result_size(); }
