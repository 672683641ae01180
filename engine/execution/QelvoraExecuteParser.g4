// EXECUTE batch syntax: a sequence of items such as
//   EXECUTE "tables.vql" YEAR={2010}, AREA={region}
// Rule indexes follow the rule order; the batch compiler reads the tree through the accessors.
parser grammar QelvoraExecuteParser;

options { tokenVocab = QelvoraExecuteLexer; }

program
   : executable_zone
   ;

executable_zone
   : execute_item* EOF
   ;

execute_item
   : EXECUTE STRING exec_parm_list?
   ;

exec_parm_list
   : exec_parm (LIST_SEPARATOR exec_parm)*
   ;

exec_parm
   : IDENTIFIER EQUALS TEXT
   ;
