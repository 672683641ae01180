#include "compiler/listener_define.h"

#include "storage/rundef_internal.h"

QelvoraVqlListenerDefine::QelvoraVqlListenerDefine(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
    : QelvoraVqlListenerBase(dictionary, parser) {}

QelvoraVqlListenerDefine::~QelvoraVqlListenerDefine() = default;
