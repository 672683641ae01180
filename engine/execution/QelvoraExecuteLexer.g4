// EXECUTE batch tokens. Token types are numbered in rule order (EXECUTE is 1, TEXT is 11);
// when two rules match the same longest input, the one listed first wins.
lexer grammar QelvoraExecuteLexer;

// The keyword in any letter case; EXECUTED and longer words are identifiers.
EXECUTE : E X E C U T E ;

WS : [ \t\r\n]+ -> skip ;
COMMENT : '/*' .*? '*/' -> channel(HIDDEN) ;
LINE_COMMENT : '//' ~[\r\n]* -> channel(HIDDEN) ;

// Lone braces: no parser rule takes them, so an unclosed value is a syntax error.
LEFT_PARAMETER : '{' ;
RIGHT_PARAMETER : '}' ;
EQUALS : '=' ;
// A lone blank lexes as WS, listed first: in practice only the comma separates parameters.
LIST_SEPARATOR : ' ' | ',' ;

IDENTIFIER : [@A-Z_a-z] [0-9@A-Z_a-z~]* ;
// The program file name, quotes included; backslashes are taken literally.
STRING : '"' Schar* '"' ;
// A parameter value, braces included: no quotes, line breaks, lone backslashes or braces.
TEXT : '{' Tchar* '}' ;

// One character of a STRING; a lone backslash is an ordinary character.
fragment Schar
   : ~["\r\n]
   | Simpleescapesequence
   ;

// One character of a TEXT.
fragment Tchar
   : ~["\\\r\n{}]
   | Simpleescapesequence
   ;

fragment Simpleescapesequence
   : '\\\''
   | '\\"'
   | '\\?'
   | '\\\\'
   | '\\a'
   | '\\b'
   | '\\f'
   | '\\n'
   | '\\r'
   | '\\t'
   | '\\v'
   ;

fragment C : [cC] ;
fragment E : [eE] ;
fragment T : [tT] ;
fragment U : [uU] ;
fragment X : [xX] ;
