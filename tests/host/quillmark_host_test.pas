{ The Pascal binding of docs/hosts.md (quillmark.pas) as a Free Pascal host uses it: a
  round trip, the reason a call gave 0, and the cut of each text to its field. }
program QuillmarkHostTest;

uses SysUtils, Quillmark;

const
  ENOENT = 2;
  EISDIR = 21;

var
  Failures: Integer = 0;
  Dir, Path, Missing: AnsiString;
  ShortOut: array[0..8] of AnsiChar;
  LongOut: array[0..16] of AnsiChar;
  Payload: File;
  Reason: Int32;

procedure Check(Ok: Boolean; const What: AnsiString);
begin
  if Ok then Exit;
  Writeln(StdErr, 'FAIL: ', What);
  Inc(Failures);
end;

function Text(Buffer: PAnsiChar; Count: Integer): AnsiString;
begin
  SetString(Text, Buffer, Count);
end;

function FileLength(const Name: AnsiString): Int64;
var
  Info: TSearchRec;
begin
  FileLength := -1;
  if FindFirst(Name, faAnyFile, Info) = 0 then
    FileLength := Info.Size;
  FindClose(Info);
end;

begin
  Dir := GetTempDir + 'quillmark-pas-' + IntToStr(GetProcessID);
  ForceDirectories(Dir);
  Path := Dir + '/report.dat';
  Missing := Dir + '/missing.dat';
  Assign(Payload, Path);
  Rewrite(Payload, 1);
  BlockWrite(Payload, 'payload of the file'#10, 20);
  Close(Payload);

  { A round trip. }
  Check(SetInfo(PAnsiChar(Path), 'Rev-B', 'Approved 2026-12') = 1, 'SetInfo on a plain file');
  FillChar(ShortOut, SizeOf(ShortOut), 0);
  FillChar(LongOut, SizeOf(LongOut), 0);
  Check(GetInfo(PAnsiChar(Path), ShortOut, LongOut) = 1, 'GetInfo on a stamped file');
  Check((StrPas(PAnsiChar(@ShortOut[0])) = 'Rev-B') and (StrPas(PAnsiChar(@LongOut[0])) = 'Approved 2026-12'),
        'read back: ' + StrPas(PAnsiChar(@ShortOut[0])) + ' / ' + StrPas(PAnsiChar(@LongOut[0])));
  Check(FileLength(Path) = 44, 'the file grew by one record');

  { The cut to 8 and 16 bytes; the byte after each text is left as it was. }
  Check(SetInfo(PAnsiChar(Path), '123456789', '0123456789abcdefXYZ') = 1, 'SetInfo with long texts');
  FillChar(ShortOut, SizeOf(ShortOut), 'U');
  FillChar(LongOut, SizeOf(LongOut), 'U');
  Check(GetInfo(PAnsiChar(Path), ShortOut, LongOut) = 1, 'GetInfo of the cut texts');
  Check((Text(@ShortOut[0], 8) = '12345678') and (ShortOut[8] = 'U'), 'the short text cut to 8 bytes');
  Check((Text(@LongOut[0], 16) = '0123456789abcdef') and (LongOut[16] = 'U'), 'the long text cut to 16 bytes');
  Check(FileLength(Path) = 44, 'the record was replaced, not added');

  { A missing file: 0, and the reason in errno. }
  Check(SetInfo(PAnsiChar(Missing), 'Rev-B', '') = 0, 'SetInfo on a missing file gives 0');
  Reason := LastReason;
  Check(Reason = ENOENT, 'SetInfo''s reason is ENOENT, not ' + IntToStr(Reason));
  Check(GetInfo(PAnsiChar(Missing), ShortOut, LongOut) = 0, 'GetInfo on a missing file gives 0');
  Reason := LastReason;
  Check(Reason = ENOENT, 'GetInfo''s reason is ENOENT, not ' + IntToStr(Reason));
  Check(not FileExists(Missing), 'no file was made');
  Check(SetInfo(PAnsiChar(Dir), 'Rev-B', '') = 0, 'SetInfo on a directory gives 0');
  Reason := LastReason;
  Check(Reason = EISDIR, 'SetInfo''s reason for a directory is EISDIR, not ' + IntToStr(Reason));

  DeleteFile(Path);
  RemoveDir(Dir);
  if Failures = 0 then
    Writeln('Pascal host: all checks passed')
  else
    Writeln(Failures, ' checks failed');
  Halt(Ord(Failures <> 0));
end.
