program Example;

uses Quillmark;

var
  Path: AnsiString;
  ShortOut: array[0..8] of AnsiChar;
  LongOut: array[0..16] of AnsiChar;
begin
  Path := 'report.dat';
  if ParamCount > 0 then
    Path := ParamStr(1);
  if SetInfo(PAnsiChar(Path), 'Rev-B', 'Approved 2026-12') <> 1 then
  begin
    Writeln('SetInfo failed: ', LastReason);
    Halt(1);
  end;
  FillChar(ShortOut, SizeOf(ShortOut), 0);  { GetInfo writes no terminating zero }
  FillChar(LongOut, SizeOf(LongOut), 0);
  if GetInfo(PAnsiChar(Path), ShortOut, LongOut) = 1 then
    Writeln(PAnsiChar(@ShortOut[0]), ' / ', PAnsiChar(@LongOut[0]));
end.
