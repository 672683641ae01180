#include "compiler/listener_table.h"

#include "storage/rundef_internal.h"

QelvoraVqlListenerTable::QelvoraVqlListenerTable(TQelDictionary* dictionary, std::vector<TQelDefine*>* defines,
                                                 TQelVqlParseInternal* parser)
    : QelvoraVqlListenerBase(dictionary, parser), defines_(defines) {}

QelvoraVqlListenerTable::~QelvoraVqlListenerTable() = default;
