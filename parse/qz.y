/* Work in progress: the Qz grammar. */
%language "c++"
%%
program: %empty ;
%%
